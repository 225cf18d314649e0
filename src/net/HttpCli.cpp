/*
 * Implements an asynchronous HTTP/1.1 GET client that is driven by socket events. GetAsync resets
 * the request state and picks the server or proxy. It then borrows a parked connection from
 * TConnectionPool or starts a DNS lookup. The socket callbacks move state_ through connecting, an
 * optional proxy CONNECT tunnel with TLS inside it, sending, header parsing, body reading framed
 * by length, chunks or connection end, and relocation. Every user callback goes through Fire,
 * which reports whether the client survived. requestId_ and completionPosted_ make posted work
 * from an older or already finished request do nothing, and SetReady posts the single completion.
 */
#include "net/HttpCli.h"

#include "net/ConnectionPool.h"
#include "net/HttpHeaderValues.h"

#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <QObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kalvo {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs at both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The prefix must already be lowercase, since only s is folded; running past the end of s counts
// as a mismatch.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (pos + i >= s.size() || std::tolower((unsigned char)s[pos + i]) != prefix[i])
            return false;
    return true;
}

bool IsDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A non-negative decimal number; -1 when the text is not one (or does not fit).
int64_t ParseCount(const std::string& text)
{
    int64_t v = -1;
    // from_chars takes no sign or blanks, and the end check rejects trailing text, so "12x" and "
    // 12" both give -1, as does an out-of-range value.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0)
        return -1;
    return v;
}

std::string Base64(const std::string& s)
{
    return QByteArray::fromStdString(s).toBase64().toStdString();
}

// "Tue, 05 Mar 2024 10:04:59" for a day-count date-time.
std::string HttpDate(double dateTime)
{
    static const char* days = "MonTueWedThuFriSatSun";
    static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const double whole = std::floor(dateTime);
    const QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    // Day 0 is 30 Dec 1899; the fraction of a day becomes seconds, so 0.75 gives 64800, that is
    // 18:00:00. Rounding just before midnight can reach 86400, hence the clamp.
    int seconds = int(std::lround((dateTime - whole) * 86400.0));
    seconds = std::clamp(seconds, 0, 86399);
    char buf[64];
    // dayOfWeek runs from 1 for Monday to 7, so Monday takes offset 0 in days and Sunday offset
    // 18; %.3s prints exactly three letters.
    std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %04d %02d:%02d:%02d", days + 3 * (date.dayOfWeek() - 1), date.day(),
                  months + 3 * (date.month() - 1), date.year(), seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

}  // namespace

std::string DefaultHttpPort(const std::string& scheme)
{
    return scheme == "https" ? "443" : "80";
}

THttpUrlParts SplitHttpUrl(const std::string& url)
{
    THttpUrlParts p;
    std::string rest = url;
    if (const auto sep = url.find("://"); sep != std::string::npos) {
        p.scheme = Lower(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    const auto end = rest.find_first_of("/?");
    std::string authority = rest.substr(0, end);
    p.path = end == std::string::npos ? "/" : rest.substr(end);
    if (p.path[0] == '?')
        p.path.insert(0, "/");
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = userInfo.find(':');
        p.user = userInfo.substr(0, colon);
        p.hasUser = true;
        if (colon != std::string::npos) {
            p.password = userInfo.substr(colon + 1);
            p.hasPassword = true;
        }
    }
    if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        p.port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    p.host = authority;
    return p;
}

// ---------------------------------------------------------------- life

THttpCli::THttpCli() : socket_(std::make_unique<TWSocket>()), context_(std::make_unique<QObject>())
{
    BindSocket();
}

// Called again whenever socket_ is replaced by a pooled or new socket, since the handlers belong
// to each TWSocket.
void THttpCli::BindSocket()
{
    socket_->OnDnsLookupDone = [this](TWSocket*, uint16_t e) { SocketDnsLookupDone(e); };
    socket_->OnSessionConnected = [this](TWSocket*, uint16_t e) { SocketSessionConnected(e); };
    socket_->OnDataAvailable = [this](TWSocket*, uint16_t) { SocketDataAvailable(); };
    socket_->OnSessionClosed = [this](TWSocket*, uint16_t e) { SocketSessionClosed(e); };
    socket_->OnError = [this](TWSocket*) { SocketError(); };
}

THttpCli::~THttpCli()
{
    // Marks the client gone, so a Fire still on the stack reports it to its caller.
    alive_.End();
    socket_.reset();   // closes without callbacks
    context_.reset();  // drops posted completions
}

template <class Fn, class... Args>
bool THttpCli::Fire(const Fn& fn, Args&&... args)
{
    if (!fn)
        return true;
    const auto alive = alive_.Watch();
    const Fn f = fn;  // the handler may reassign the callback while it runs
    f(this, std::forward<Args>(args)...);
    return !alive.Gone();
}

bool THttpCli::ChangeState(THttpState newState)
{
    if (state_ == newState)
        return true;
    state_ = newState;
    // Also false when the handler moved the state elsewhere, so callers stop following a path the
    // handler redirected.
    return Fire(OnStateChange) && state_ == newState;
}

void THttpCli::Post(std::function<void()> fn)
{
    // The queued connection makes fn run later from the event loop, not inside the current call
    // stack.
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

// Closes the socket without running the connection-closed handling.
void THttpCli::DetachedSocketClose()
{
    // Nothing to do when the socket is already closed and holds no handle.
    if (socket_->State() == wsClosed && socket_->Handle() < 0)
        return;
    // The close handler is detached during Abort so that this close does not reach
    // SocketSessionClosed, then put back for the socket's next use.
    auto closed = std::move(socket_->OnSessionClosed);
    socket_->OnSessionClosed = nullptr;
    socket_->Abort();
    socket_->OnSessionClosed = std::move(closed);
}

// ---------------------------------------------------------------- request start

void THttpCli::GetAsync()
{
    if (state_ != httpReady)
        throw EHttpException("HTTP component is busy", httperrBusy);
    DetachedSocketClose();
    socket_->OnSessionClosed = [this](TWSocket*, uint16_t e) { SocketSessionClosed(e); };
    // A new id makes work posted for an earlier request ignore itself.
    ++requestId_;
    completionPosted_ = false;
    if (!ChangeState(httpNotConnected))
        return;
    ClearResponse();
    relocations_ = 0;
    requestDoneError_ = 0;
    headerOpen_ = locationFlag_ = discarding_ = false;
    buffer_.clear();
    Location = URL;

    const THttpUrlParts url = SplitHttpUrl(URL);
    // Credentials given in the URL replace Username and Password.
    if (url.hasUser) {
        Username = url.user;
        Password = url.password;
    }
    useProxy_ = !Proxy.empty();
    // SetTarget runs first and leaves hostName_ and port_ alone through a proxy; they are set here
    // instead. ProxyPort is used when Proxy has no port or ends in a colon.
    SetTarget(url);
    if (useProxy_) {
        const auto colon = Proxy.rfind(':');
        hostName_ = Proxy.substr(0, colon);
        port_ = colon == std::string::npos || colon + 1 == Proxy.size() ? ProxyPort : Proxy.substr(colon + 1);
    }
    StartConnection();
}

// Forgets what the last reply said, before a new request or a relocation.
void THttpCli::ClearResponse()
{
    StatusCode = 0;
    ReasonPhrase.clear();
    RcvdCount = 0;
    // -1 means the length is unknown; ChooseFraming relies on that.
    ContentLength = -1;
    ContentRangeTotal = -1;
    ContentType.clear();
    RcvdHeader.clear();
    RetryAfter.clear();
    ContentDisposition.clear();
    ETag.clear();
    LastModified.clear();
    Chunked = false;
    headerLineCount_ = bodyChunkCount_ = 0;
    headerBytes_ = 0;
    response11_ = bodyComplete_ = connectionClose_ = trailingBytes_ = false;
    framing_ = frUntilClose;
    bodyLeft_ = 0;
    chunks_.Reset();
}

// Points the request at a URL: server, Host header, request path.
void THttpCli::SetTarget(const THttpUrlParts& url)
{
    scheme_ = url.scheme.empty() ? "http" : url.scheme;
    urlHost_ = url.host;
    urlPort_ = url.port;
    tls_ = scheme_ == "https";
    // https through a proxy needs a CONNECT tunnel. Plain http goes to the proxy with the absolute
    // URL as the request path.
    tunnel_ = useProxy_ && tls_;
    tunnelOpen_ = false;
    // The port goes into Host only when it is not the scheme's own.
    headerHost_ = url.host + (url.port.empty() || url.port == DefaultHttpPort(scheme_) ? "" : ":" + url.port);
    if (useProxy_ && !tunnel_) {
        path_ = scheme_ + "://" + url.host + (url.port.empty() ? "" : ":" + url.port) + url.path;
    } else {
        if (!useProxy_) {
            hostName_ = url.host;
            port_ = url.port.empty() ? DefaultHttpPort(scheme_) : url.port;
        }
        path_ = url.path;
    }
}

void THttpCli::StartConnection(bool fresh)
{
    if (!ChangeState(httpDnsLookup))
        return;
    reused_ = false;
    // fresh skips the pool; a retry after a pooled connection failed uses it.
    TConnectionPool* pool = fresh ? nullptr : TConnectionPool::Instance();
    std::unique_ptr<TWSocket> idle = pool ? pool->Take(PoolKey()) : nullptr;
    if (!idle) {
        socket_->DnsLookup(hostName_);
        return;
    }
    DetachedSocketClose();
    socket_ = std::move(idle);
    BindSocket();
    reused_ = true;
    // Reported from the event loop, as a new connection would be.
    const uint64_t id = requestId_;
    // The posted step is dropped when a newer request started, the state left httpDnsLookup or the
    // request already finished.
    Post([this, id] {
        if (id == requestId_ && state_ == httpDnsLookup && !completionPosted_)
            ReusedConnectionReady();
    });
}

void THttpCli::ReusedConnectionReady()
{
    // Walks the same states a new connection would, so observers see the usual sequence; any
    // handler that destroys or redirects the client stops it.
    if (!ChangeState(httpDnsLookupDone) || !ChangeState(httpConnected) || !Fire(OnSessionConnected) ||
        state_ != httpConnected || !ChangeState(httpWaitingHeader))
        return;
    tunnelOpen_ = tunnel_;  // a kept tunnel is open, its TLS session up
    SendRequest();
}

std::string THttpCli::PoolKey() const
{
    std::string key = scheme_ + "://" + urlHost_ + ":" + (urlPort_.empty() ? DefaultHttpPort(scheme_) : urlPort_);
    key += " via " + hostName_ + ":" + port_ + " from " + LocalAddr;
    if (useProxy_)
        key += " proxy-user " + ProxyUsername;
    if (tls_)
        key += std::string(TlsVerify ? " verified" : " unverified") + " ca " + TlsCaFile;
    return key;
}

// The reply was read to the end its length or its chunked coding states, over
// an HTTP/1.1 connection the server keeps open, and nothing came after it.
bool THttpCli::ConnectionReusable() const
{
    const bool whole = (framing_ == frLength && bodyLeft_ == 0) || (framing_ == frChunked && chunks_.Done());
    // Also refused while a relocation or discard is under way, after an error, or when a tunnel
    // was wanted but never opened.
    return response11_ && !connectionClose_ && whole && !trailingBytes_ && buffer_.empty() && !locationFlag_ &&
           !discarding_ && requestDoneError_ == 0 && socket_->State() == wsConnected && (!tunnel_ || tunnelOpen_);
}

bool THttpCli::ParkConnection()
{
    TConnectionPool* pool = TConnectionPool::Instance();
    if (!pool || !ConnectionReusable())
        return false;
    pool->Park(PoolKey(), std::move(socket_));
    // The client needs a socket of its own again after handing the old one to the pool.
    socket_ = std::make_unique<TWSocket>();
    BindSocket();
    return true;
}

bool THttpCli::RetryOnFreshConnection()
{
    // A reused connection is retried only if it failed before any reply byte arrived. reused_ is
    // cleared first, so the fresh attempt cannot retry again.
    if (!reused_ || state_ != httpWaitingHeader || headerOpen_ || headerBytes_ > 0 || !buffer_.empty() ||
        StatusCode != 0)
        return false;
    reused_ = false;
    const uint64_t id = requestId_;
    // The reconnect runs from the event loop after the current close handling returns. It is
    // skipped if a newer request started, or if this one left httpWaitingHeader or completed.
    Post([this, id] {
        if (id != requestId_ || state_ != httpWaitingHeader || completionPosted_)
            return;
        DetachedSocketClose();
        StartConnection(true);
    });
    return true;
}

void THttpCli::SocketDnsLookupDone(int error)
{
    if (state_ != httpDnsLookup)
        return;  // e.g. the cancelled lookup of Abort
    // A lookup error ends the request with status 404 and the socket's error code as
    // requestDoneError_.
    if (error != 0) {
        StatusCode = 404;
        ReasonPhrase = "can't resolve hostname to IP address";
        requestDoneError_ = error;
        SetReady();
        return;
    }
    if (!ChangeState(httpDnsLookupDone))
        return;
    connectError_ = 0;
    // inConnect_ lets SocketError record an error raised during Connect, and the catch covers
    // thrown ones. WSAEINVAL is used when the socket reports no code.
    inConnect_ = true;
    try {
        socket_->SetAddr(socket_->DnsResult());
        socket_->SetLocalAddr(LocalAddr);
        socket_->SetPort(port_);
        socket_->SetProto("tcp");
        socket_->MultiThreaded = MultiThreaded;
        ConfigureSocketTls();
        socket_->Connect();
    } catch (const ESocketException&) {
        connectError_ = socket_->LastError() ? socket_->LastError() : WSAEINVAL;
    }
    inConnect_ = false;
    // Zero means the connect is under way; SocketSessionConnected carries on from here.
    if (connectError_ == 0)
        return;
    StatusCode = 404;
    ReasonPhrase =
        "can't connect: " + WSocketErrorDesc(connectError_) + " (Error #" + std::to_string(connectError_) + ")";
    requestDoneError_ = connectError_;
    SetReady();
    DetachedSocketClose();
}

void THttpCli::SocketError()
{
    if (inConnect_)
        connectError_ = socket_->LastError() ? socket_->LastError() : WSAEINVAL;
    Fire(OnSocketError);
}

void THttpCli::SocketSessionConnected(int error)
{
    // The event also comes when TLS inside an open proxy tunnel is up, with the state already
    // httpWaitingHeader.
    const bool tunnelTls = tunnelOpen_ && state_ == httpWaitingHeader;
    if (state_ != httpDnsLookupDone && !tunnelTls)
        return;
    // A failed connect or TLS handshake ends the request with 404 and the socket closed.
    if (error != 0) {
        StatusCode = 404;
        ReasonPhrase = ConnectFailureText(error);
        requestDoneError_ = error;
        SetReady();
        DetachedSocketClose();
        return;
    }
    if (tunnelTls) {
        SendRequest();  // the TLS session inside the proxy's tunnel is up
        return;
    }
    // Each step stops if a handler destroyed the client or changed its state.
    if (!ChangeState(httpConnected) || !Fire(OnSessionConnected) || state_ != httpConnected)
        return;
    if (!ChangeState(httpWaitingHeader))
        return;
    if (tunnel_)
        SendTunnelRequest();
    else
        SendRequest();
}

// The text of a failed connection: the TLS refusal's own reason, or the
// socket error's description.
std::string THttpCli::ConnectFailureText(int error) const
{
    if (IsTlsError(error) && !socket_->LastErrorMessage().empty())
        return socket_->LastErrorMessage();
    return WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
}

// Through a proxy, TLS starts only once the tunnel is open.
void THttpCli::ConfigureSocketTls()
{
    if (tls_ && !useProxy_)
        socket_->SetTls(TlsSettings());
}

void THttpCli::StartTunnelTls()
{
    socket_->StartTls(TlsSettings());
}

TTlsSettings THttpCli::TlsSettings() const
{
    TTlsSettings settings;
    settings.ServerName = urlHost_;
    settings.CaFile = TlsCaFile;
    settings.Verify = TlsVerify;
    return settings;
}

// https through a proxy: the proxy is asked for a tunnel to the server first.
void THttpCli::SendTunnelRequest()
{
    // The port is always named, with the scheme's default filled in. Proxy credentials go in the
    // CONNECT request because the tunnelled request reaches the server, not the proxy.
    const std::string authority = urlHost_ + ":" + (urlPort_.empty() ? DefaultHttpPort(scheme_) : urlPort_);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!Agent.empty())
        request += "User-Agent: " + Agent + "\r\n";
    if (!ProxyUsername.empty())
        request += "Proxy-Authorization: Basic " + Base64(ProxyUsername + ":" + ProxyPassword) + "\r\n";
    socket_->SendStr(request + "\r\n");
}

// The end of the proxy's answer to CONNECT. A 2xx opens the tunnel and TLS
// starts inside it (true: go on reading); any other answer is the reply of
// the request (the proxy refused, or wants credentials).
bool THttpCli::TunnelHeaderEnd()
{
    if (StatusCode < 200 || StatusCode >= 300) {
        tunnel_ = false;
        HeaderEnd();
        return false;
    }
    // The CONNECT answer's status and fields are dropped so the server's own reply starts clean.
    // Anything buffered after the proxy's header is discarded.
    tunnelOpen_ = true;
    headerOpen_ = false;
    ClearResponse();
    buffer_.clear();
    StartTunnelTls();
    return true;
}

// ---------------------------------------------------------------- the request

std::vector<std::string> THttpCli::BuildRequest()
{
    std::vector<std::string> lines;
    lines.push_back("GET " + path_ + " HTTP/1.1");
    if (!Sender.empty())
        lines.push_back("From: " + Sender);
    if (!Accept.empty())
        lines.push_back("Accept: " + Accept);
    if (!Reference.empty())
        lines.push_back("Referer: " + Reference);
    if (!AcceptLanguage.empty())
        lines.push_back("Accept-Language: " + AcceptLanguage);
    if (!Agent.empty())
        lines.push_back("User-Agent: " + Agent);
    lines.push_back("Host: " + headerHost_);
    if (NoCache)
        lines.push_back("Pragma: no-cache");
    // ModifiedSince is a day count as HttpDate expects; zero means no condition.
    if (ModifiedSince != 0)
        lines.push_back("If-Modified-Since: " + HttpDate(ModifiedSince) + " GMT");
    if (!Username.empty())
        lines.push_back("Authorization: Basic " + Base64(Username + ":" + Password));
    // Inside a tunnel the proxy credentials already went with CONNECT, so the server does not see
    // them.
    if (useProxy_ && !tunnel_ && !ProxyUsername.empty())
        lines.push_back("Proxy-Authorization: Basic " + Base64(ProxyUsername + ":" + ProxyPassword));
    // Without a pool the connection is never reused, so the server is told to close it.
    if (!TConnectionPool::Instance())
        lines.push_back("Connection: close");
    if (!Cookie.empty())
        lines.push_back("Cookie: " + Cookie);
    if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty()) {
        lines.push_back("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
        if (!IfRange.empty())
            lines.push_back("If-Range: " + IfRange);
        // The range fields are cleared after one use, so a relocation or later request asks for
        // the whole document.
        ContentRangeBegin.clear();
        ContentRangeEnd.clear();
    }
    return lines;
}

void THttpCli::SendRequest()
{
    if (!Fire(OnRequestHeaderBegin))
        return;
    std::vector<std::string> lines = BuildRequest();
    AcceptRanges.clear();
    // Handlers may edit the lines here and see each one in OnCommand. Nothing is sent unless every
    // handler returns with the client alive and still waiting for the header.
    if (!Fire(OnBeforeHeaderSend, std::string("GET"), lines))
        return;
    std::string request;
    for (std::string& line : lines) {
        if (!Fire(OnCommand, line))
            return;
        request += line;
        request += "\r\n";
    }
    if (!Fire(OnRequestHeaderEnd) || state_ != httpWaitingHeader)
        return;
    request += "\r\n";
    socket_->SendStr(request);
}

// ---------------------------------------------------------------- the response

void THttpCli::SocketDataAvailable()
{
    if (discarding_ || completionPosted_ || state_ == httpReady || state_ == httpAborting) {
        // Read and drop, so that the connection's end is still noticed.
        char drop[8192];
        socket_->Receive(drop, sizeof drop);
        return;
    }
    if (state_ == httpWaitingBody)
        return ReceiveBody();
    if (state_ == httpWaitingHeader)
        return ReceiveHeader();
    char drop[1024];
    socket_->Receive(drop, sizeof drop);
}

void THttpCli::ReceiveHeader()
{
    char chunk[kHeaderBufferSize];
    // Reads only what fits beside the already buffered text, so buffer_ never grows past
    // kHeaderBufferSize.
    const int room = kHeaderBufferSize - int(buffer_.size());
    const int n = socket_->Receive(chunk, room);
    if (n <= 0)
        return;
    buffer_.append(chunk, size_t(n));
    if (!ParseHeaderLines())
        return;
    if (state_ == httpWaitingHeader && !discarding_ && int(buffer_.size()) >= kHeaderBufferSize) {
        // No line end within the whole buffer: the rest of the reply is dropped
        // and the request ends when the server closes.
        discarding_ = true;
        buffer_.clear();
        throw EHttpException("HTTP line too long", httperrOverflow);
    }
}

// Takes complete lines from the buffer. False when the client was destroyed.
bool THttpCli::ParseHeaderLines()
{
    const auto alive = alive_.Watch();
    // Works line by line until the header ends, the state changes, or no complete line is left.
    while (state_ == httpWaitingHeader && !discarding_) {
        const auto lf = buffer_.find('\n');
        if (lf == std::string::npos)
            return true;
        std::string line = buffer_.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line followed at once by Content-Range does not end the header.
        if (line.empty() && StartsWithNoCase(buffer_, lf + 1, "content-range:")) {
            buffer_.erase(0, lf + 1);
            continue;
        }
        if (!headerOpen_) {
            headerOpen_ = true;
            if (!Fire(OnHeaderBegin))
                return false;
            if (state_ != httpWaitingHeader)
                return true;
        }
        if (Lower(line.substr(0, 6)) == "<html>") {
            // No header at all: this line and what follows are the body.
            if (ContentType.empty())
                ContentType = "text/html";
            headerOpen_ = false;
            if (!ChangeState(httpWaitingBody))
                return !alive.Gone();
            std::string body;
            body.swap(buffer_);
            if (!Fire(OnHeaderEnd))
                return false;
            if (state_ == httpWaitingBody)
                DeliverBody(body.data(), int(body.size()));
            return !alive.Gone();
        }
        buffer_.erase(0, lf + 1);
        if (line.empty() && StatusCode >= 100 && StatusCode < 200) {
            // An interim reply (100 Continue, 103 Early Hints): the real one
            // follows. Its lines still count against the header limit.
            const int64_t seen = headerBytes_;
            ClearResponse();
            headerBytes_ = seen;
            continue;
        }
        if (line.empty() && tunnel_ && !tunnelOpen_) {
            // On success TunnelHeaderEnd emptied the buffer, so the loop just waits for the
            // server's reply after the TLS start.
            if (TunnelHeaderEnd())
                continue;
            return !alive.Gone();
        }
        if (line.empty()) {
            HeaderEnd();
            return !alive.Gone();
        }
        // Line ends are not counted; once the total passes kMaxHeaderBytes the rest of the reply
        // is dropped and the error is thrown to the caller.
        headerBytes_ += int64_t(line.size());
        if (headerBytes_ > kMaxHeaderBytes) {
            discarding_ = true;
            buffer_.clear();
            throw EHttpException("HTTP header too long", httperrOverflow);
        }
        HeaderLine(line);
        if (alive.Gone())
            return false;
    }
    return true;
}

void THttpCli::HeaderLine(const std::string& line)
{
    RcvdHeader.push_back(line);
    ++headerLineCount_;
    // Only a line starting with HTTP/1.0 or passing IsHttp11StatusLine counts as a status line;
    // "HTTP/1.1 206 Partial" gives code 206 and reason "Partial".
    if (line.compare(0, 8, "HTTP/1.0") == 0 || IsHttp11StatusLine(line)) {
        response11_ = IsHttp11StatusLine(line);
        const std::string code = line.size() > 9 ? Trim(line.substr(9, 3)) : std::string();
        StatusCode = IsDigits(code) ? std::stoi(code) : 0;
        ReasonPhrase = line.size() > 13 ? line.substr(13) : std::string();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // Only leading spaces go here; most fields below trim again.
        value.erase(0, value.find_first_not_of(' '));
        if (name == "location") {
            LocationHeader(value);
        } else if (name == "content-length") {
            ContentLength = ParseCount(Trim(value));  // unusable or negative: unknown (-1)
        } else if (name == "content-range") {
            // bytes first-last/total; anything else is ignored.
            const std::string v = Trim(value);
            const auto dash = v.find('-'), slash = v.find('/');
            // Taken only as "bytes first-last/total" with first <= last and total either "*" or
            // above last. "bytes 0-499/1000" stores 0, 499 and 1000, and "*" leaves
            // ContentRangeTotal at -1.
            if (StartsWithNoCase(v, 0, "bytes ") && dash != std::string::npos && slash != std::string::npos &&
                dash < slash) {
                const std::string first = Trim(v.substr(6, dash - 6)), last = v.substr(dash + 1, slash - dash - 1);
                const std::string total = v.substr(slash + 1);
                if (ParseCount(first) >= 0 && ParseCount(last) >= ParseCount(first) &&
                    (total == "*" || ParseCount(total) > ParseCount(last))) {
                    ContentRangeBegin = first;
                    ContentRangeEnd = last;
                    ContentRangeTotal = ParseCount(Trim(total));
                }
            }
        } else if (name == "transfer-encoding") {
            // Chunked is always the last coding applied when it is there.
            const std::string codings = Lower(Trim(value));
            // Only the final coding decides: "gzip, chunked" gives true, "chunked, gzip" gives
            // false.
            Chunked = codings.size() >= 7 && codings.compare(codings.size() - 7, 7, "chunked") == 0;
        } else if (name == "retry-after") {
            RetryAfter = Trim(value);
        } else if (name == "content-disposition") {
            ContentDisposition = Trim(value);
        } else if (name == "etag") {
            ETag = Trim(value);
        } else if (name == "last-modified") {
            LastModified = Trim(value);
        } else if (name == "connection") {
            connectionClose_ = HasHeaderToken(value, "close");
        } else if (name == "accept-ranges") {
            AcceptRanges = value;
        } else if (name == "content-type") {
            ContentType = Lower(value);
        } else if (name == "www-authenticate") {
            WWWAuthenticate.push_back(value);
        } else if (name == "set-cookie") {
            bool accept = true;
            if (!Fire(OnCookie, value, accept))
                return;
        }
    }
    Fire(OnHeaderData);
}

void THttpCli::LocationHeader(const std::string& value)
{
    locationFlag_ = true;
    const std::string server = scheme_ + "://" + urlHost_ + (urlPort_.empty() ? "" : ":" + urlPort_);
    // An absolute path keeps the current server and port; through a plain proxy the request line
    // needs the full URL.
    if (!value.empty() && value[0] == '/') {
        path_ = useProxy_ ? server + value : value;
        Location = server + value;
    } else if (StartsWithNoCase(value, 0, "http://") || StartsWithNoCase(value, 0, "https://") ||
               value.compare(0, 2, "//") == 0) {
        // A scheme-relative "//host/p" takes the current scheme.
        const THttpUrlParts target = SplitHttpUrl(value.compare(0, 2, "//") == 0 ? scheme_ + ":" + value : value);
        // Credentials in the new URL apply only when both user and password are given.
        if (target.hasUser && target.hasPassword) {
            Username = target.user;
            Password = target.password;
        }
        SetTarget(target);  // through a proxy the connection stays with the proxy
        Location = target.scheme + "://" + target.host + (target.port.empty() ? "" : ":" + target.port) + target.path;
    } else {
        // A relative reference replaces the last segment of the current path, with the query
        // removed: "/a/b?x" with "c" gives "/a/c".
        const std::string base = path_.substr(0, path_.find('?'));
        const auto cut = base.find_last_of("/:");
        path_ = (cut == std::string::npos ? std::string("/") : base.substr(0, cut + 1)) + value;
        Location = useProxy_ ? path_ : server + path_;
    }
}

void THttpCli::HeaderEnd()
{
    // A redirect's body is never read; the connection is closed, and its close handling starts
    // StartRelocation.
    if (locationFlag_) {
        headerOpen_ = false;
        if (!Fire(OnHeaderEnd))
            return;
        buffer_.clear();
        discarding_ = true;
        if (state_ == httpWaitingHeader && socket_->State() != wsClosed)
            socket_->Close();  // its closing starts the relocation
        return;
    }
    ChooseFraming();
    // 204, 304 and a zero length carry no body, so the request finishes at once and the connection
    // may be parked.
    const bool noBody = StatusCode == 204 || StatusCode == 304 || (framing_ == frLength && ContentLength == 0);
    if (!noBody) {
        headerOpen_ = false;
        if (!ChangeState(httpWaitingBody) || !Fire(OnHeaderEnd) || state_ != httpWaitingBody)
            return;
        // Bytes that arrived along with the header are the start of the body and go through the
        // same framing.
        if (!buffer_.empty()) {
            std::string body;
            body.swap(buffer_);
            if (!ReceiveBodyBytes(body.data(), int(body.size())) || state_ != httpWaitingBody)
                return;
        }
        // An error page is not read beyond what has already arrived.
        if (StatusCode >= 400 && socket_->State() != wsClosed)
            socket_->Close();
        return;
    }
    headerOpen_ = false;
    if (!Fire(OnHeaderEnd) || state_ != httpWaitingHeader)
        return;
    SetReady();
    if (!ParkConnection())
        DetachedSocketClose();
}

// The framing of the body that follows: chunked wins over a Content-Length;
// an HTTP/1.0 reply keeps running to the end of the connection even with a
// length, as such servers always did.
void THttpCli::ChooseFraming()
{
    if (Chunked) {
        framing_ = frChunked;
        ContentLength = -1;  // the coded length is not the document's
    } else if (ContentLength >= 0 && response11_) {
        framing_ = frLength;
        bodyLeft_ = ContentLength;
    } else {
        framing_ = frUntilClose;
    }
}

void THttpCli::ReceiveBody()
{
    if (!bodyBuffer_)
        bodyBuffer_ =
            std::make_unique_for_overwrite<char[]>(kBodyReadSize);  // no zeroing: every byte read is written first
    const int n = socket_->Receive(bodyBuffer_.get(), kBodyReadSize);
    if (n > 0)
        ReceiveBodyBytes(bodyBuffer_.get(), n);
}

bool THttpCli::ReceiveBodyBytes(const char* data, int len)
{
    const auto alive = alive_.Watch();
    switch (framing_) {
    case frUntilClose: return DeliverBody(data, len);
    case frLength: {
        // With bodyLeft_ 100 and 150 bytes read, 100 are delivered and the extra 50 set
        // trailingBytes_, so the connection is not reused.
        const int n = int(std::min<int64_t>(len, bodyLeft_));
        bodyLeft_ -= n;
        trailingBytes_ = trailingBytes_ || n < len;
        if (!DeliverBody(data, n))
            return false;
        if (bodyLeft_ == 0 && state_ == httpWaitingBody)
            BodyEnded(0);
        return !alive.Gone();
    }
    case frChunked: {
        // The sink stops the decoder when delivery fails or a handler moves the state off
        // httpWaitingBody.
        const size_t used = chunks_.Feed(data, size_t(len), [&](const char* run, size_t n) {
            return DeliverBody(run, int(n)) && state_ == httpWaitingBody;
        });
        if (alive.Gone())
            return false;
        // Bytes left over after the last chunk make the connection unfit for another request.
        trailingBytes_ = trailingBytes_ || (chunks_.Done() && used < size_t(len));
        if (state_ == httpWaitingBody && (chunks_.Done() || chunks_.Failed()))
            BodyEnded(chunks_.Failed() ? httperrBadChunk : 0);
        return !alive.Gone();
    }
    }
    return true;
}

// The body is over by its framing (or broken): the connection is parked for
// the next request when it can serve one, otherwise closed; either ends the request.
void THttpCli::BodyEnded(int error)
{
    bodyComplete_ = error == 0;
    if (error != 0 && requestDoneError_ == 0)
        requestDoneError_ = error;
    // A parked connection has already been swapped for a new socket, and a closed one raises no
    // close event, so in both cases the closed handling runs directly.
    const bool parked = ParkConnection();
    discarding_ = true;
    if (!parked && socket_->State() != wsClosed)
        socket_->Close();
    else
        SocketSessionClosed(0);
}

// Whether the body that arrived is all its framing announced.
bool THttpCli::BodyWhole() const
{
    switch (framing_) {
    case frChunked: return chunks_.Done();
    case frLength: return bodyLeft_ == 0;
    // Without framing, a stated length still measures completeness: ContentLength 1000 with 800
    // received is incomplete.
    case frUntilClose: return ContentLength < 0 || RcvdCount >= ContentLength;
    }
    return true;
}

// Passes one body chunk on. False when the client was destroyed or the chunk refused.
bool THttpCli::DeliverBody(const char* data, int len)
{
    if (len <= 0)
        return true;
    // OnDocBegin fires only before the first delivered bytes.
    if (bodyChunkCount_ == 0) {
        if (!Fire(OnDocBegin))
            return false;
        if (state_ != httpWaitingBody)
            return true;
    }
    if (RcvdStream) {
        qint64 done = 0;
        // Loops because write may take fewer bytes than it is offered.
        while (done < len) {
            const qint64 n = RcvdStream->write(data + done, len - done);
            if (n <= 0)
                break;
            done += n;
        }
        if (done < len) {
            // Stored data stays what it was; the request ends with an error instead of a gap.
            StatusCode = 404;
            ReasonPhrase = "can't write the received data";
            requestDoneError_ = httperrWriteFailed;
            discarding_ = true;
            socket_->Close();
            return false;
        }
    }
    ++bodyChunkCount_;
    RcvdCount += len;
    return Fire(OnDocData, data, len);
}

// ---------------------------------------------------------------- the end

void THttpCli::SocketSessionClosed(int error)
{
    // Closes that come after the completion was posted are ignored.
    if (completionPosted_ || state_ == httpReady)
        return;
    if (state_ != httpAborting && RetryOnFreshConnection())
        return;
    if (error != 0)
        requestDoneError_ = error;
    const auto alive = alive_.Watch();
    // A header still open when the connection ends still gets its OnHeaderEnd.
    if (headerOpen_) {
        headerOpen_ = false;
        if (!Fire(OnHeaderEnd) || completionPosted_)
            return;
    }
    if (locationFlag_ && state_ != httpAborting) {
        StartRelocation();
        return;
    }
    // A document cut short by the connection's end is never complete; error
    // pages are closed early on purpose and are not checked.
    if (state_ == httpWaitingBody && requestDoneError_ == 0 && StatusCode < 300 && !BodyWhole())
        requestDoneError_ = httperrIncompleteBody;
    // OnDocEnd pairs only with an OnDocBegin that actually fired.
    if (bodyChunkCount_ > 0 && !Fire(OnDocEnd))
        return;
    SetReady();
}

void THttpCli::StartRelocation()
{
    locationFlag_ = false;
    discarding_ = false;
    // relocations_ counts the redirects of one GetAsync and is reset only there.
    if (++relocations_ > kMaxRelocations) {
        StatusCode = 404;
        ReasonPhrase = "too many relocations";
        requestDoneError_ = httperrTooManyRelocations;
        SetReady();
        return;
    }
    socket_->OnSessionClosed = [this](TWSocket*, uint16_t e) { SocketSessionClosed(e); };
    if (!Fire(OnLocationChange) || state_ == httpAborting || completionPosted_)
        return;
    ClearResponse();
    buffer_.clear();
    const uint64_t id = requestId_;
    // The new connection starts from the event loop, and only if no newer request, abort or
    // completion came in between.
    Post([this, id] {
        if (id == requestId_ && !completionPosted_ && state_ != httpAborting && state_ != httpReady)
            StartConnection();
    });
}

void THttpCli::SetReady()
{
    // The first call queues the completion; later calls, and calls once the client is ready, do
    // nothing.
    if (completionPosted_ || state_ == httpReady)
        return;
    completionPosted_ = true;
    Post([this] {
        bodyBuffer_.reset();  // an idle client holds no body buffer
        // OnRequestDone fires only if the state-change handler left the client alive and ready.
        if (ChangeState(httpReady))
            Fire(OnRequestDone, httpGET, requestDoneError_);
    });
}

void THttpCli::Abort()
{
    // An idle client only drops any connection it kept.
    if (state_ == httpReady) {
        DetachedSocketClose();
        return;
    }
    if (state_ == httpAborting || completionPosted_)
        return;
    // Stopped right at the body's stated end: the connection can still serve another request.
    if (state_ == httpWaitingBody)
        ParkConnection();
    StatusCode = 404;
    ReasonPhrase = "Connection aborted on request";
    requestDoneError_ = httperrAborted;
    const auto alive = alive_.Watch();
    // The status and error are set before the state change, so its handler already sees the abort.
    if (!ChangeState(httpAborting))
        return;
    socket_->CancelDnsLookup();
    if (socket_->State() != wsClosed)
        socket_->Close();  // runs the connection-closed handling
    // When Close ran the closed handling, completionPosted_ is already set and this is skipped;
    // otherwise it runs here, so the abort completes either way.
    if (!alive.Gone() && !completionPosted_)
        SocketSessionClosed(0);
}

}  // namespace kalvo
