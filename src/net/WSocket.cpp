/*
 * Implements a non-blocking IPv4 TCP socket that is driven from Qt socket notifiers on the event
 * loop, with optional TLS through TTlsSession. Outgoing data is appended to a chain of blocks in
 * TSendBuffer and sent as the socket accepts it; incoming data is offered to the owner through
 * OnDataAvailable, in a loop, until a read comes back short or would block. Name lookups run on a
 * worker, and the worker posts its answer back through a lock-guarded LookupState that the socket
 * can detach. Connect and Listen resolve settings that may only change while the socket is closed,
 * and closing goes through InternalClose, which restores the defaults. Handlers are called through
 * Fire, which notices when a handler destroyed the socket.
 */
#include "net/WSocket.h"

#include "net/NameLookup.h"

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvo {

// ---------------------------------------------------------------- send buffer

void TSendBuffer::Append(const char* data, int64_t len)
{
    // Fills the last block before it starts a new one. Example: when the last block has 10 free
    // bytes and 25 bytes arrive, 10 go into it and 15 go into a new block.
    while (len > 0) {
        if (blocks_.empty() || blocks_.back().wr == kBlockSize)
            blocks_.push_back(Block{std::vector<char>(kBlockSize), 0, 0});
        Block& b = blocks_.back();
        const int n = int(std::min<int64_t>(len, kBlockSize - b.wr));
        std::memcpy(b.data.data() + b.wr, data, size_t(n));
        b.wr += n;
        data += n;
        len -= n;
    }
}

bool TSendBuffer::Empty() const
{
    // A drained front block counts as empty. Consume keeps at least one block, so an empty buffer
    // may still hold storage.
    return std::all_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.rd == b.wr; });
}

// Gives only the unread part of the front block; the caller sends it and passes the accepted count
// to Consume. A drained front block gives len 0.
const char* TSendBuffer::Front(int& len) const
{
    if (blocks_.empty()) {
        len = 0;
        return nullptr;
    }
    const Block& b = blocks_.front();
    len = b.wr - b.rd;
    return b.data.data() + b.rd;
}

void TSendBuffer::Consume(int len)
{
    if (blocks_.empty())
        return;
    Block& b = blocks_.front();
    // Callers pass at most the len that Front returned.
    b.rd += len;
    if (b.rd < b.wr)
        return;
    // The last block is rewound instead of dropped so its storage is reused by the next Append.
    if (blocks_.size() > 1)
        blocks_.pop_front();
    else
        b.rd = b.wr = 0;
}

// ---------------------------------------------------------------- helpers

namespace {

bool IsDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A dotted IPv4 address as the resolver-free test accepts it; the all-ones
// address is left to the resolver.
bool ParseDotted(const std::string& text, in_addr& out)
{
    if (text.empty() || text == "255.255.255.255")
        return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return false;
    // A name made only of digits and dots that inet_pton refuses, such as "1.2.3", fails here.
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

std::string Dotted(in_addr a)
{
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

struct ResolveFailure {
    std::string message;
    int code;
};

// Port by number (0..65535; anything else is refused, never wrapped) or by service name.
uint16_t ResolvePort(const std::string& port, const std::string& proto)
{
    if (port.empty() || port.size() >= 32)
        throw ResolveFailure{"WSocketResolvePort: Invalid Port.", WSAEINVAL};
    if (IsDigits(port)) {
        // The length test runs before stoi, so a very long digit string cannot overflow it.
        // Example: "65536" is refused and "00080" gives port 80.
        if (port.size() > 5 || std::stoi(port) > 65535)
            throw ResolveFailure{"WSocketResolvePort: Invalid Port.", WSAEINVAL};
        return uint16_t(std::stoi(port));
    }
    if (proto.empty())
        throw ResolveFailure{"WSocketResolvePort: Invalid Proto.", WSAEINVAL};
    servent se{};
    servent* result = nullptr;
    char buf[1024];
    // Reentrant services lookup; s_port is in network byte order, hence the ntohs.
    if (::getservbyname_r(port.c_str(), proto.c_str(), &se, buf, sizeof buf, &result) != 0 || !result)
        throw ResolveFailure{
            "WSocketResolvePort: Cannot convert port '" + port + "', Error #" + std::to_string(WSAEINVAL), WSAEINVAL};
    return ntohs(uint16_t(result->s_port));
}

void ResolveProto(const std::string& proto)
{
    if (proto.empty())
        throw ResolveFailure{"WSocketResolveProto: Invalid Protocol.", WSAEINVAL};
    // Only TCP is carried: "tcp" by name or its number 6.
    std::string lower = proto;
    // The comparison ignores case, so "TCP" is accepted.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower != "tcp" && lower != "6")
        throw ResolveFailure{
            "WSocketResolveProto: Cannot convert protocol '" + proto + "', Error #" + std::to_string(10043), 10043};
}

in_addr ResolveHost(const std::string& host)
{
    const std::string prefix = "WSocketResolveHost: '" + host;
    if (host.empty() || host.size() > 256)
        throw ResolveFailure{prefix + "' Invalid Hostname.", WSAEINVAL};
    in_addr a{};
    if (ParseDotted(host, a))
        return a;
    if (std::isdigit((unsigned char)host[0]) &&
        std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }) &&
        host != "255.255.255.255")
        throw ResolveFailure{prefix + "' Invalid IP address.", WSAEINVAL};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        // A zero return code with no result is reported as EAI_NONAME.
        const int code = WSocketErrorFromResolver(rc ? rc : EAI_NONAME, errno);
        throw ResolveFailure{
            "WSocketResolveHost: Cannot convert host address '" + host + "', Error #" + std::to_string(code), code};
    }
    // Only the first IPv4 result is used.
    a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return a;
}

int SetOpt(int fd, int level, int name, const void* value, socklen_t len)
{
    // Returns 0 or a Windows Sockets-style code, so callers can test the result as a condition.
    return ::setsockopt(fd, level, name, value, len) == 0 ? 0 : WSocketErrorFromErrno(errno);
}

}  // namespace

// ---------------------------------------------------------------- name lookup

// Shared between a socket and its lookup worker. The worker posts its result
// only while `receiver` is set; the socket clears it (under the lock) when it
// cancels the lookup or is destroyed, so no result reaches a dead socket.
struct TWSocket::LookupState {
    std::mutex mutex;
    // Cleared under the mutex by DetachLookup; while it is null, Deliver posts nothing.
    QObject* receiver = nullptr;
    TWSocket* socket = nullptr;
};

class TWSocket::Resolver {
public:
    static void Start(std::shared_ptr<LookupState> state, std::string host, uint64_t id)
    {
        // A kept answer is posted at once: it too arrives from the event loop.
        if (std::optional<TNameAnswer> kept = CachedNameAnswer(host)) {
            // The LookupState is held by a shared_ptr, so it outlives the socket's own reference
            // for as long as the worker callback holds it.
            Deliver(*state, id, *kept);
            return;
        }
        LookUpName(host, [state = std::move(state), id](const TNameAnswer& answer) { Deliver(*state, id, answer); });
    }

private:
    static void Deliver(LookupState& state, uint64_t id, const TNameAnswer& answer)
    {
        // The lock spans both the check and the post, so DetachLookup cannot clear receiver in
        // between. A call that was already posted is discarded by the id check in DeliverLookup.
        std::lock_guard lock(state.mutex);
        if (!state.receiver)
            return;
        TWSocket* socket = state.socket;
        // Queued on the socket's context object: Qt drops the call if that object is deleted
        // first, and the context is deleted when the socket is destroyed.
        QMetaObject::invokeMethod(
            state.receiver,
            [socket, id, error = answer.Error, list = answer.Addresses]() mutable {
                socket->DeliverLookup(id, error, std::move(list));
            },
            Qt::QueuedConnection);
    }
};

// ---------------------------------------------------------------- life

TWSocket::TWSocket() : context_(std::make_unique<QObject>())
{
    // The notifiers are children of context_, so resetting context_ deletes them. They stay
    // disabled until Watch gives them the handle.
    readNotifier_ = new QSocketNotifier(QSocketNotifier::Read, context_.get());
    writeNotifier_ = new QSocketNotifier(QSocketNotifier::Write, context_.get());
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    QObject::connect(readNotifier_, &QSocketNotifier::activated, context_.get(), [this] { OnReadable(); });
    QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_.get(), [this] { OnWritable(); });
}

TWSocket::~TWSocket()
{
    // Suppresses OnDnsLookupDone, OnChangeState and OnSessionClosed while the socket is torn down.
    destroying_ = true;
    CancelDnsLookup();
    if (fd_ >= 0)
        CloseHandle();
    // From here on, watchers taken earlier by Fire and other callers report Gone, so code further
    // up the stack stops touching the socket.
    alive_.End();
    // Deleted last, so no notifier callback and no posted call can run on the destroyed socket.
    context_.reset();
}

// ---------------------------------------------------------------- properties

namespace {
void RefuseUnlessClosed(TSocketState state, const char* what)
{
    if (state != wsClosed)
        throw ESocketException(std::string("Cannot change ") + what + " if not closed");
}
}  // namespace

void TWSocket::SetAddr(const std::string& value)
{
    RefuseUnlessClosed(state_, "Addr");
    addr_ = value;
    // The flag is separate from the text because RestoreDefaults clears it after each close, which
    // makes Addr a required setting again for the next Connect or Listen.
    addrAssigned_ = true;
}

void TWSocket::SetPort(const std::string& value)
{
    RefuseUnlessClosed(state_, "Port");
    port_ = value;
    portAssigned_ = true;
}

void TWSocket::SetProto(const std::string& value)
{
    RefuseUnlessClosed(state_, "Proto");
    proto_ = value;
}

void TWSocket::SetLocalAddr(const std::string& value)
{
    RefuseUnlessClosed(state_, "LocalAddr");
    in_addr a{};
    // An empty value means any local address.
    const std::string v = value.empty() ? "0.0.0.0" : value;
    if (::inet_pton(AF_INET, v.c_str(), &a) != 1)
        throw ESocketException("SetLocalAddr(): Invalid IP address");
    localAddr_ = v;
}

void TWSocket::SetLocalPort(const std::string& value)
{
    RefuseUnlessClosed(state_, "LocalPort");
    localPort_ = value;
}

void TWSocket::SetTls(const TTlsSettings& settings)
{
    RefuseUnlessClosed(state_, "Tls");
    // Kept until the next close; ConnectComplete starts the handshake when these settings exist.
    tlsSettings_ = std::make_unique<TTlsSettings>(settings);
}

void TWSocket::StartTls(const TTlsSettings& settings)
{
    // Upgrades an open plain connection in place; a socket that already has a TLS session is
    // refused.
    if (state_ != wsConnected || fd_ < 0 || tls_)
        return RaiseException("StartTls: not a connected plain socket");
    tlsSettings_ = std::make_unique<TTlsSettings>(settings);
    StartHandshake();
}

// ---------------------------------------------------------------- events

template <class Fn, class... Args>
bool TWSocket::Fire(const Fn& fn, Args&&... args)
{
    // No handler counts as success: the socket is still alive.
    if (!fn)
        return true;
    const Fn f = fn;  // the handler may reassign the callback while it runs
    const auto alive = alive_.Watch();
    std::exception_ptr failure;
    try {
        f(this, std::forward<Args>(args)...);
    } catch (...) {
        failure = std::current_exception();
    }
    // The handler destroyed the socket: false tells the caller to touch nothing more.
    if (alive.Gone())
        return false;
    if (!failure)
        return true;
    // A handler exception aborts the connection unless OnBgException sets canClose to false.
    bool canClose = true;
    if (OnBgException) {
        const TBgException bg = OnBgException;
        try {
            // Rethrows to recover a std::exception for OnBgException; any other exception type is
            // passed as a runtime_error with a fixed text.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            try {
                bg(this, e, canClose);
            } catch (...) {
            }
        } catch (...) {
            const std::runtime_error e("unknown exception");
            try {
                bg(this, e, canClose);
            } catch (...) {
            }
        }
        if (alive.Gone())
            return false;
    }
    if (canClose)
        Abort();
    // Abort can fire OnSessionClosed, whose handler may destroy the socket.
    return !alive.Gone();
}

void TWSocket::ChangeState(TSocketState newState)
{
    const TSocketState old = state_;
    state_ = newState;
    // The handler runs only on a real change and not during destruction; state_ already holds the
    // new value when it runs.
    if (old != newState && !destroying_ && OnChangeState) {
        const TChangeState f = OnChangeState;
        f(this, old, newState);
    }
}

void TWSocket::RaiseException(const std::string& message)
{
    // The message is kept even when OnError handles it. With OnError set, the call returns
    // normally, so callers must return right after it.
    lastErrorMessage_ = message;
    if (OnError) {
        const TNotify f = OnError;
        f(this);
        return;
    }
    throw ESocketException(message);
}

void TWSocket::SocketError(const std::string& function, int code)
{
    const std::string message =
        "Error " + std::to_string(code) + " in function " + function + "\r\n" + WSocketErrorDesc(code);
    // Reset and not-connected mean the connection is gone: the handle closes, OnSessionClosed
    // fires once, the state becomes closed, and only then is the error raised.
    if (code == WSAECONNRESET || code == WSAENOTCONN) {
        if (fd_ >= 0)
            CloseHandle();
        if (state_ != wsClosed) {
            const auto alive = alive_.Watch();
            if (!closeFired_ && !destroying_ && OnSessionClosed) {
                closeFired_ = true;
                const TNotifyError f = OnSessionClosed;
                f(this, uint16_t(code));
                if (alive.Gone())
                    return;
            }
            // Set even without a handler, so a later close does not report again.
            closeFired_ = true;
            if (state_ != wsClosed)
                ChangeState(wsClosed);
        }
    }
    lastError_ = code;
    RaiseException(message);
}

void TWSocket::Post(std::function<void()> fn)
{
    // Runs later from the event loop on context_, and is dropped if the socket is destroyed first.
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- name lookup

void TWSocket::DnsLookup(const std::string& hostName)
{
    // The new lookup replaces the old one silently, and the old one's results are cleared.
    DetachLookup();  // a new lookup replaces a pending one without a report
    dnsResult_.clear();
    dnsResultList_.clear();
    if (hostName.empty()) {
        // Without an OnError handler, RaiseException throws and OnDnsLookupDone is not reached.
        lastError_ = WSAEINVAL;
        RaiseException("DNS lookup: invalid host name.");
        if (OnDnsLookupDone) {
            const TNotifyError f = OnDnsLookupDone;
            f(this, uint16_t(WSAEINVAL));
        }
        return;
    }
    in_addr a{};
    // A dotted address is answered synchronously, inside DnsLookup, unlike a lookup through the
    // worker.
    if (ParseDotted(hostName, a)) {
        dnsResult_ = Dotted(a);
        dnsResultList_ = {dnsResult_};
        if (OnDnsLookupDone) {
            const TNotifyError f = OnDnsLookupDone;
            f(this, 0);
        }
        return;
    }
    auto state = std::make_shared<LookupState>();
    state->receiver = context_.get();
    state->socket = this;
    // A new id makes any answer from an earlier lookup stale.
    const uint64_t id = ++lookupId_;
    // A kept answer is posted rather than delivered inline, so setting lookup_ after Start is
    // still in time.
    Resolver::Start(state, hostName, id);
    lookup_ = std::move(state);
}

bool TWSocket::DetachLookup()
{
    if (!lookup_)
        return false;
    {
        std::lock_guard lock(lookup_->mutex);
        lookup_->receiver = nullptr;
    }
    lookup_.reset();
    // Bumping the id also voids any answer that was already queued.
    ++lookupId_;
    return true;
}

void TWSocket::CancelDnsLookup()
{
    if (!DetachLookup())
        return;
    if (!destroying_ && OnDnsLookupDone) {
        const TNotifyError f = OnDnsLookupDone;
        f(this, uint16_t(WSAEINTR));
    }
}

void TWSocket::DeliverLookup(uint64_t id, int error, std::vector<std::string> addresses)
{
    // The answer is stale when a newer lookup started or this one was cancelled.
    if (id != lookupId_ || !lookup_)
        return;
    lookup_.reset();
    // A success with no addresses is reported as WSANO_DATA, so dnsResult_ is never taken from an
    // empty list.
    if (error == 0 && addresses.empty())
        error = WSANO_DATA;
    if (error == 0) {
        dnsResultList_ = std::move(addresses);
        dnsResult_ = dnsResultList_.front();
    }
    // On an error the results stay empty, because DnsLookup cleared them.
    Fire(OnDnsLookupDone, uint16_t(error));
}

// ---------------------------------------------------------------- connecting

bool TWSocket::ResolveSettings(sockaddr_in& remote, sockaddr_in& local, bool forListen)
{
    const std::string prefix = forListen ? "listen: " : "connect: ";
    try {
        // Checks run in this order: protocol, port, host, local port, local address. The first
        // failure stops the rest and is reported with the listen or connect prefix.
        ResolveProto(proto_);
        remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(ResolvePort(port_, proto_));
        remote.sin_addr = ResolveHost(addr_);
        local = {};
        local.sin_family = AF_INET;
        // An empty local port means any port (0).
        local.sin_port = htons(ResolvePort(localPort_.empty() ? "0" : localPort_, proto_));
        if (::inet_pton(AF_INET, localAddr_.c_str(), &local.sin_addr) != 1)
            throw ResolveFailure{"SetLocalAddr(): Invalid IP address", WSAEINVAL};
    } catch (const ResolveFailure& f) {
        lastError_ = f.code;
        RaiseException(prefix + f.message);
        return false;
    }
    return true;
}

void TWSocket::ApplyLinger()
{
    // wsLingerNoSet leaves the system default untouched.
    if (LingerOnOff == wsLingerNoSet || fd_ < 0)
        return;
    linger l{};
    l.l_onoff = LingerOnOff == wsLingerOn ? 1 : 0;
    l.l_linger = LingerTimeout;
    if (const int err = SetOpt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l))
        SocketError("setsockopt(SO_LINGER)", err);
}

bool TWSocket::SetOptions()
{
    const int on = 1;
    if (const int err = SetOpt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on)) {
        SocketError("setsockopt(SO_REUSEADDR)", err);
        return false;
    }
    if (ComponentOptions & wsoTcpNoDelay) {
        if (const int err = SetOpt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)) {
            SocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)", err);
            return false;
        }
    }
    ApplyLinger();
    if (const int err = SetOpt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on)) {
        SocketError("setsockopt(SO_KEEPALIVE)", err);
        return false;
    }
    // A SocketError in ApplyLinger can close the handle, which this test catches.
    return fd_ >= 0;
}

void TWSocket::Watch(bool read, bool write)
{
    if (fd_ < 0)
        return;
    // A new handle, after Connect, Listen or Dup, rebinds both notifiers; they are disabled first
    // so nothing fires for the old handle.
    if (readNotifier_->socket() != fd_) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        readNotifier_->setSocket(fd_);
        writeNotifier_->setSocket(fd_);
    }
    // Toggles a notifier only when its state changes.
    if (readNotifier_->isEnabled() != read)
        readNotifier_->setEnabled(read);
    if (writeNotifier_->isEnabled() != write)
        writeNotifier_->setEnabled(write);
}

void TWSocket::Connect()
{
    if (fd_ >= 0 && state_ != wsClosed)
        return RaiseException("Connect: Socket already in use");
    if (!portAssigned_ || port_.empty())
        return RaiseException("Connect: No Port Specified");
    if (!addrAssigned_ || addr_.empty())
        return RaiseException("Connect: No IP Address Specified");
    if (proto_.empty())
        return RaiseException("Connect: No Protocol Specified");
    sockaddr_in remote{}, local{};
    if (!ResolveSettings(remote, local, false))
        return;
    // Data queued for an earlier connection is dropped.
    sendBuffer_.Clear();
    sendPending_ = false;
    if (fd_ >= 0)
        CloseHandle();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return SocketError("Connect", WSocketErrorFromErrno(errno));
    // Per-connection flags are reset before the state changes, so handlers see a fresh connection.
    closeFired_ = peerEof_ = false;
    peerError_ = 0;
    lastError_ = 0;
    ChangeState(wsOpened);
    if (!SetOptions())
        return;
    // Binds only when a local port or address was set.
    if (local.sin_port != 0 || local.sin_addr.s_addr != INADDR_ANY) {
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            lastError_ = WSocketErrorFromErrno(errno);
            return RaiseException("winsock.bind failed, error #" + std::to_string(lastError_));
        }
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
        return SocketError("Connect", WSocketErrorFromErrno(errno));
    // Completion, even an immediate one, is reported from the event loop.
    ChangeState(wsConnecting);
    // Writability signals that the non-blocking connect has finished.
    Watch(false, true);
}

void TWSocket::ConnectComplete(int error)
{
    // Both notifiers can report the end of the same connect; the second report is ignored.
    if (state_ == wsConnected)
        return;
    if (error == 0 && tlsSettings_)
        return StartHandshake();  // connected once the handshake is done
    ReportConnected(error);
}

// The session is open (0), or its opening failed: the owner hears of it,
// and a failed socket closes.
void TWSocket::ReportConnected(int error)
{
    // The state becomes connected even on failure, so OnSessionConnected always sees wsConnected;
    // a failed socket is closed after the handler returns.
    if (state_ != wsConnected)
        ChangeState(wsConnected);
    if (error == 0)
        Watch(true, !sendBuffer_.Empty());
    if (!Fire(OnSessionConnected, uint16_t(error)))
        return;
    // Skipped when the handler already closed the socket.
    if (error != 0 && state_ != wsClosed)
        Close();
}

// ---------------------------------------------------------------- TLS

void TWSocket::StartHandshake()
{
    // A copy, so filling in the server name from Addr leaves the stored settings unchanged.
    TTlsSettings settings = *tlsSettings_;
    if (settings.ServerName.empty())
        settings.ServerName = addr_;
    tls_ = std::make_unique<TTlsSession>(fd_, settings);
    // The first step runs from the write notification, so that even a session
    // that fails at once reports from the event loop.
    Watch(false, true);
}

void TWSocket::ContinueHandshake()
{
    switch (tls_->Handshake()) {
    case TTlsSession::tlsWantRead: return Watch(true, false);
    case TTlsSession::tlsWantWrite: return Watch(false, true);
    case TTlsSession::tlsOk: return HandshakeDone(0);
    // tlsFailed, or any other status, ends the handshake with the session's error code.
    default: return HandshakeDone(tls_->ErrorCode());
    }
}

void TWSocket::HandshakeDone(int error)
{
    if (error != 0) {
        lastError_ = error;
        // The TLS text replaces the message that RaiseException would build, and ReportConnected
        // then closes the socket.
        lastErrorMessage_ = tls_->ErrorText();
    }
    // A server that speaks first may have sent records along with the end
    // of the handshake.
    if (error == 0 && tls_->HasPendingInput())
        ScheduleTlsInput();
    ReportConnected(error);
}

void TWSocket::ScheduleTlsInput()
{
    // At most one pending post.
    if (tlsInputPosted_)
        return;
    tlsInputPosted_ = true;
    Post([this] {
        tlsInputPosted_ = false;
        // Conditions are checked again when the post runs, since the socket may have closed. A
        // disabled read notifier means the owner paused reading, so nothing is delivered.
        if (fd_ >= 0 && state_ == wsConnected && tls_ && tls_->HasPendingInput() && readNotifier_->isEnabled())
            OnReadable();
    });
}

int TWSocket::TlsReceive(char* buffer, int size)
{
    if (Handshaking()) {
        // Reads before the handshake ends behave like an empty non-blocking socket.
        lastError_ = readError_ = WSAEWOULDBLOCK;
        return -1;
    }
    // Fills the buffer as a plain recv would: with everything that can be
    // decrypted now, not just one record.
    int total = 0;
    TTlsSession::TStatus status = TTlsSession::tlsOk;
    // Example: with size 4096, a 1000-byte record and a 500-byte record followed by a want-read
    // give total 1500, a return of 1500 and lastReadShort_ true.
    while (total < size && status == TTlsSession::tlsOk)
        total += tls_->Read(buffer + total, size - total, status);
    if (status == TTlsSession::tlsWantWrite)
        Watch(readNotifier_->isEnabled(), true);
    if (total > 0) {
        readCount_ += total;
        lastReadShort_ = total < size;
        // Records already decrypted will not raise the notifier, so a post delivers them.
        if (tls_->HasPendingInput())
            ScheduleTlsInput();
        return total;
    }
    lastReadShort_ = true;
    switch (status) {
    // The end of the stream reads as 0, like recv at end of file.
    case TTlsSession::tlsClosed: peerEof_ = true; return 0;
    case TTlsSession::tlsWantRead:
    case TTlsSession::tlsWantWrite: lastError_ = readError_ = WSAEWOULDBLOCK; return -1;
    default:
        // peerError_ makes OnReadable close the connection after the receive loop.
        lastError_ = readError_ = peerError_ = tls_->ErrorCode();
        lastErrorMessage_ = tls_->ErrorText();
        return -1;
    }
}

// ---------------------------------------------------------------- readiness

void TWSocket::OnWritable()
{
    if (fd_ < 0)
        return;
    if (Handshaking())
        return ContinueHandshake();
    if (state_ == wsConnecting || state_ == wsOpened) {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the result of the non-blocking connect; when getsockopt fails, its errno
        // is used instead.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        ConnectComplete(WSocketErrorFromErrno(err));
        return;
    }
    // In any other state, write notifications are turned off.
    if (state_ != wsConnected)
        return Watch(readNotifier_->isEnabled(), false);
    // A TLS read that stalled on writability is resumed before sending.
    if (tls_ && tls_->ReadWantsWrite()) {
        const auto alive = alive_.Watch();
        OnReadable();
        if (alive.Gone() || fd_ < 0)
            return;
    }
    FlushSendBuffer();
}

void TWSocket::FlushSendBuffer()
{
    TryToSend();
    if (fd_ < 0 || !sendBuffer_.Empty())
        return;
    // The write notifier stays on only while a TLS read waits for writability.
    Watch(readNotifier_->isEnabled(), tls_ && tls_->ReadWantsWrite());
    // OnDataSent fires once when the buffer drains, covering every Send since the last drain.
    if (sendPending_) {
        sendPending_ = false;
        Fire(OnDataSent, uint16_t(0));
    }
}

void TWSocket::OnReadable()
{
    if (fd_ < 0)
        return;
    if (state_ == wsListening) {
        // Accept clears acceptPaused_; if the handler did not call it, the notifier is disabled
        // below.
        acceptPaused_ = true;
        if (!Fire(OnSessionAvailable, uint16_t(0)))
            return;
        // Like a one-shot notification: wait for Accept before asking again.
        if (acceptPaused_ && fd_ >= 0)
            readNotifier_->setEnabled(false);
        return;
    }
    if (Handshaking())
        return ContinueHandshake();
    // A failed connect can show as readability; the result is taken from SO_ERROR here too.
    if (state_ == wsConnecting || state_ == wsOpened) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        const auto alive = alive_.Watch();
        ConnectComplete(WSocketErrorFromErrno(err));
        // Goes on to read only after a plain connect that succeeded.
        if (alive.Gone() || fd_ < 0 || err != 0 || Handshaking())
            return;
    }
    const auto alive = alive_.Watch();
    // A TLS write that stalled on readability can make progress now.
    if (tls_ && tls_->WriteWantsRead()) {
        FlushSendBuffer();
        if (alive.Gone() || fd_ < 0)
            return;
    }
    // receiveCalls_ counts calls to Receive, so the code can tell whether the owner read anything.
    const uint64_t callsBefore = receiveCalls_;
    ReceiveLoop();
    if (alive.Gone() || fd_ < 0)
        return;
    if (peerEof_ || peerError_)
        return PeerClosed(peerError_);
    if (receiveCalls_ == callsBefore) {
        // The owner read nothing: find out whether the peer closed, otherwise
        // wait for the owner's next Receive before notifying again.
        if (tls_ && tls_->HasPendingInput())
            return readNotifier_->setEnabled(false);
        char c;
        // Peeks one byte without taking it: 0 means end of file, an error other than would-block
        // or EINTR means the connection failed, and data means the owner is not reading, so
        // notifications pause; Receive turns them back on.
        const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return PeerClosed(0);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return PeerClosed(WSocketErrorFromErrno(errno));
        if (n > 0)
            readNotifier_->setEnabled(false);
    }
}

// Calls OnDataAvailable again as long as each round reads a full buffer. Without a handler,
// incoming data is discarded 1024 bytes at a time.
void TWSocket::ReceiveLoop()
{
    const auto alive = alive_.Watch();
    for (;;) {
        const uint64_t callsBefore = receiveCalls_;
        // Only this round's read error counts.
        readError_ = 0;
        if (OnDataAvailable) {
            const TNotifyError f = OnDataAvailable;
            try {
                f(this, 0);
            } catch (...) {
                return;  // ends this receive loop; the connection stays open
            }
            if (alive.Gone())
                return;
        } else {
            char discard[1024];
            Receive(discard, sizeof discard);
        }
        // The socket closed, or the peer ended or failed: PeerClosed in OnReadable handles it.
        if (fd_ < 0 || peerEof_ || peerError_)
            return;
        if (readError_ == WSAEWOULDBLOCK) {
            lastError_ = 0;  // nothing more to read: not an error
            return;
        }
        // Stops on an error, when the owner did not read, or when wsoNoReceiveLoop is set.
        if (readError_ != 0 || receiveCalls_ == callsBefore || (ComponentOptions & wsoNoReceiveLoop))
            return;
        // A read that did not fill its buffer emptied the socket; otherwise more
        // may be pending and the next read finds out (would block ends the loop).
        if (lastReadShort_)
            return;
    }
}

void TWSocket::PeerClosed(int error)
{
    // Nothing is done while the socket is still connecting.
    if (state_ == wsConnecting)
        return;
    if (!closeFired_) {
        closeFired_ = true;
        // false means the handler destroyed the socket.
        if (!Fire(OnSessionClosed, uint16_t(error)))
            return;
    }
    if (state_ != wsClosed)
        Close();
}

int TWSocket::Receive(void* buffer, int size)
{
    if (fd_ < 0) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    ++receiveCalls_;
    // Turns the read notifier back on if OnReadable paused it while waiting for the owner.
    if (state_ == wsConnected && !readNotifier_->isEnabled())
        readNotifier_->setEnabled(true);
    if (size <= 0)
        return 0;
    if (tls_)
        return TlsReceive(static_cast<char*>(buffer), size);
    const ssize_t n = ::recv(fd_, buffer, size_t(size), 0);
    // A failed recv (-1) also counts as short.
    lastReadShort_ = n < size;
    if (n > 0) {
        readCount_ += n;
        return int(n);
    }
    if (n == 0) {
        peerEof_ = true;
        return 0;
    }
    lastError_ = readError_ = WSocketErrorFromErrno(errno);
    // Would-block and EINTR do not mark the peer as failed.
    if (lastError_ != WSAEWOULDBLOCK && errno != EINTR)
        peerError_ = lastError_;
    return -1;
}

// ---------------------------------------------------------------- sending

int TWSocket::Send(const void* data, int len)
{
    if (state_ != wsConnected || fd_ < 0) {
        // With WSAENOTCONN, SocketError also closes an open handle and fires OnSessionClosed.
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    if (len <= 0)
        return 0;
    // The whole length is always queued; the return value counts queued bytes, not bytes on the
    // wire.
    sendBuffer_.Append(static_cast<const char*>(data), len);
    sendPending_ = true;
    TryToSend();
    // TryToSend may have closed the connection; len is still returned.
    if (fd_ < 0)
        return len;
    if (sendBuffer_.Empty())
        Post([this] { OnWritable(); });  // OnDataSent comes from the event loop, never from Send
    else
        Watch(readNotifier_->isEnabled(), true);
    return len;
}

int TWSocket::SendStr(const std::string& s)
{
    if (s.empty())
        return 0;
    return Send(s.data(), int(s.size()));
}

int TWSocket::SendSome(const char* data, int len, int& error)
{
    if (!tls_) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. EINTR counts as would-block, so
        // the data is retried later.
        const ssize_t n = ::send(fd_, data, size_t(len), MSG_NOSIGNAL);
        error = n < 0 ? (errno == EINTR ? WSAEWOULDBLOCK : WSocketErrorFromErrno(errno)) : 0;
        return int(n);
    }
    TTlsSession::TStatus status;
    const int n = tls_->Write(data, len, status);
    if (status == TTlsSession::tlsOk)
        return n;
    if (status == TTlsSession::tlsFailed) {
        error = tls_->ErrorCode();
        lastErrorMessage_ = tls_->ErrorText();
    } else {
        // A peer that ended the stream is treated like a broken pipe; any want status counts as
        // would-block.
        error = status == TTlsSession::tlsClosed ? WSAECONNABORTED : WSAEWOULDBLOCK;  // as EPIPE
    }
    return -1;
}

void TWSocket::TryToSend()
{
    // Handshaking() comes before the loop, so queued data stays in the buffer.
    if (Handshaking())
        return;  // what was sent meanwhile goes out once the handshake is done
    while (fd_ >= 0 && !sendBuffer_.Empty()) {
        int len = 0;
        const char* p = sendBuffer_.Front(len);
        // A drained front block is consumed with 0 so Consume pops it and the next block comes to
        // the front.
        if (len == 0) {
            sendBuffer_.Consume(0);
            continue;
        }
        int err = 0;
        const int n = SendSome(p, len, err);
        if (n < 0) {
            // When TLS needs to read, the read notifier is watched instead of the write notifier.
            if (err == WSAEWOULDBLOCK) {
                const bool wantsRead = tls_ && tls_->WriteWantsRead();
                Watch(readNotifier_->isEnabled() || wantsRead, !wantsRead);
                return;
            }
            // These codes mean the connection is gone: it closes without shutdown and reports err
            // through OnSessionClosed.
            if (err == WSAEINVAL || err == WSAENOTSOCK || err == WSAECONNABORTED || err == WSAECONNRESET ||
                err == WSAENOTCONN || IsTlsError(err)) {
                lastError_ = err;
                InternalClose(false, err);
                return;
            }
            SocketError("TryToSend failed", err);
            return;
        }
        sendBuffer_.Consume(n);
        // A partial send means the kernel buffer is full; the rest waits for writability.
        if (n < len) {
            Watch(readNotifier_->isEnabled(), true);
            return;
        }
    }
}

// ---------------------------------------------------------------- closing

void TWSocket::CloseHandle()
{
    // The notifiers go off before the handle closes, and the TLS session, which uses the handle,
    // is freed first.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    tls_.reset();
    ::close(fd_);
    fd_ = -1;
}

void TWSocket::RestoreDefaults()
{
    // After every close, Addr, Port and TLS must be set again, and linger returns to on with a
    // timeout of 0.
    proto_ = "tcp";
    localAddr_ = "0.0.0.0";
    localPort_ = "0";
    LingerOnOff = wsLingerOn;
    LingerTimeout = 0;
    addrAssigned_ = portAssigned_ = false;
    tlsSettings_.reset();
}

void TWSocket::InternalClose(bool withShutdown, int error)
{
    // A socket that is already closed does nothing and reports no second event.
    if (fd_ < 0 && state_ == wsClosed)
        return;
    if (fd_ >= 0) {
        // close_notify goes out before SHUT_WR ends the TCP stream.
        if (withShutdown && tls_)
            tls_->SendCloseNotify();
        if (withShutdown)
            ::shutdown(fd_, SHUT_WR);
        CloseHandle();
    }
    sendPending_ = false;
    // The state is closed and the defaults restored before OnSessionClosed runs, so its handler
    // may reconfigure and connect again.
    ChangeState(wsClosed);
    RestoreDefaults();
    if (!closeFired_ && !destroying_) {
        closeFired_ = true;
        Fire(OnSessionClosed, uint16_t(error));
    }
}

void TWSocket::Close()
{
    InternalClose(true, 0);
}

void TWSocket::Abort()
{
    // Abort also cancels a pending lookup and drops unsent data.
    CancelDnsLookup();
    sendBuffer_.Clear();
    if (fd_ >= 0 && state_ == wsConnected) {
        // A zeroed linger structure turns lingering off, and the setting is recorded; a failure
        // here is ignored.
        LingerOnOff = wsLingerOff;
        linger l{};
        SetOpt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    InternalClose(false, 0);
}

void TWSocket::Shutdown()
{
    // Deferred to the event loop, so it can be called from inside a handler.
    Post([this] { Close(); });
}

void TWSocket::Shutdown(int how)
{
    if (fd_ < 0)
        return;
    // A read-only shutdown (how 0) sends no close_notify.
    if (tls_ && how != 0)
        tls_->SendCloseNotify();
    ::shutdown(fd_, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

// ---------------------------------------------------------------- listening

void TWSocket::Listen()
{
    if (!portAssigned_ || port_.empty())
        return RaiseException("listen: port not assigned");
    if (proto_.empty())
        return RaiseException("listen: protocol not assigned");
    if (!addrAssigned_ || addr_.empty())
        return RaiseException("listen: address not assigned");
    sockaddr_in address{}, unused{};
    if (!ResolveSettings(address, unused, true))
        return;
    if (fd_ >= 0)
        CloseHandle();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return SocketError("Listen", WSocketErrorFromErrno(errno));
    closeFired_ = peerEof_ = false;
    peerError_ = 0;
    const int on = 1;
    // The result of this setsockopt is ignored.
    SetOpt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int err = WSocketErrorFromErrno(errno);
        // The handle is closed before the bind error is reported.
        CloseHandle();
        return SocketError("Bind", err);
    }
    ChangeState(wsBound);
    // Backlog of 5 pending connections.
    if (::listen(fd_, 5) != 0)
        return SocketError("Listen", WSocketErrorFromErrno(errno));
    ChangeState(wsListening);
    acceptPaused_ = false;
    Watch(true, false);
}

int TWSocket::Accept()
{
    if (state_ != wsListening || fd_ < 0) {
        lastError_ = WSAEINVAL;
        RaiseException("not a listening socket");
        return -1;
    }
    acceptPaused_ = false;
    // Re-enables the notifier so the next pending connection is reported.
    readNotifier_->setEnabled(true);
    const int h = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (h < 0) {
        const int err = WSocketErrorFromErrno(errno);
        // Would-block means no connection was pending: only -1 and lastError_ report it, with no
        // exception.
        if (err == WSAEWOULDBLOCK) {
            lastError_ = err;
            return -1;
        }
        SocketError("Accept", err);
        return -1;
    }
    // The accepted handle is non-blocking and belongs to the caller; this socket keeps listening.
    return h;
}

void TWSocket::Dup(int handle)
{
    if (handle < 0) {
        SocketError("Dup", WSAEINVAL);
        return;
    }
    // The old handle is closed first; a close failure is reported, but the takeover continues.
    if (fd_ >= 0) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        tls_.reset();
        if (::close(fd_) != 0) {
            fd_ = -1;
            SocketError("Dup (closesocket)", WSocketErrorFromErrno(errno));
        }
        fd_ = -1;
    }
    fd_ = handle;
    // The adopted connection starts as plain TCP; StartTls can add TLS later.
    tlsSettings_.reset();
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sendBuffer_.Clear();
    sendPending_ = false;
    closeFired_ = peerEof_ = false;
    peerError_ = 0;
    ApplyLinger();
    // A SocketError in ApplyLinger can close the handle.
    if (fd_ < 0)
        return;
    // The socket goes straight to connected, and no OnSessionConnected fires.
    ChangeState(wsConnected);
    Watch(true, false);
}

int TWSocket::GetSockName(sockaddr_in& name)
{
    socklen_t len = sizeof name;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &len) != 0) {
        lastError_ = fd_ < 0 ? WSAENOTSOCK : WSocketErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

std::string TWSocket::GetXAddr()
{
    sockaddr_in name{};
    // Gives an empty string when the name cannot be read.
    return GetSockName(name) == 0 ? Dotted(name.sin_addr) : std::string();
}

int TWSocket::GetXPort()
{
    sockaddr_in name{};
    // Gives 0 when the name cannot be read.
    return GetSockName(name) == 0 ? ntohs(name.sin_port) : 0;
}

}  // namespace kalvo
