/*
 * Implements the scriptable HTTP test server and its helpers. The constructor binds a loopback
 * port and starts an accept thread. Each accepted connection gets a worker running Serve, which
 * loops through ReadRequest, recording the request, and Reply until a reply ends the connection.
 * Reply finds a handler for the target through Find, builds the status line and headers
 * (credentials, ranges, chunking) and writes everything through SendAll, which applies
 * fragmenting, trickling and drops. mutex_ guards the handlers, the request log and the open
 * descriptors shared with the destructor, which shuts every socket down and wakes stalled replies
 * before joining the threads.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvo::test {

namespace {

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    // Only spaces and tabs are trimmed; an empty or all-blank string yields an empty result.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Any status outside this list gets the generic phrase "Status".
const char* UsualReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A byte range of "bytes=N-" or "bytes=N-M" within `size`; false when absent or unusable.
bool ParseRange(const std::string& value, int64_t size, int64_t& first, int64_t& last)
{
    const std::string v = Trim(value);
    if (v.rfind("bytes=", 0) != 0)
        return false;
    // With size 1000, "bytes=100-" gives 100..999 and "bytes=900-2000" is clamped to 900..999. The
    // suffix form "bytes=-500" has its dash at index 6 and is rejected, as is a number std::stoll
    // cannot read.
    const auto dash = v.find('-', 6);
    if (dash == std::string::npos || dash == 6)
        return false;
    try {
        first = std::stoll(v.substr(6, dash - 6));
        last = dash + 1 < v.size() ? std::stoll(v.substr(dash + 1)) : size - 1;
    } catch (...) {
        return false;
    }
    last = std::min(last, size - 1);
    // A first byte past the end or after last fails here, and the caller answers that with 416;
    // with size 0 even "bytes=0-" fails because last becomes -1.
    return first >= 0 && first <= last;
}

// The pattern repeats with this period, so one stored cycle serves any offset.
constexpr int64_t kPatternPeriod = 4096 * 3 * 23;

const std::string& PatternCycle()
{
    // PatternByte repeats every 23 bytes and every 3 blocks of 4096, so 4096*3*23 bytes form one
    // full cycle. Two cycles are stored so that a read of up to one period, starting anywhere in
    // the first cycle, stays inside the string; the lambda runs once, on first use.
    static const std::string cycle = [] {
        std::string s(size_t(2 * kPatternPeriod), '\0');
        for (int64_t i = 0; i < 2 * kPatternPeriod; ++i)
            s[size_t(i)] = PatternByte(i);
        return s;
    }();
    return cycle;
}

}  // namespace

std::string PatternBytes(int64_t offset, int64_t count)
{
    std::string s;
    s.reserve(size_t(count));
    // Each round copies at most one period, starting at offset modulo the period; e.g. offset
    // 282625 copies from index 1 of the cycle.
    while (count > 0) {
        const int64_t n = std::min(count, kPatternPeriod);
        s.append(PatternCycle(), size_t(offset % kPatternPeriod), size_t(n));
        offset += n;
        count -= n;
    }
    return s;
}

std::string Base64(const std::string& data)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Whole groups of three bytes become four symbols; the loop stops with zero, one or two bytes
    // left.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    // One leftover byte yields two symbols and "==", two leftover bytes yield three symbols and
    // "="; e.g. a 4-byte input gives one full group plus a padded one, 8 characters.
    if (i + 1 == data.size()) {
        const unsigned v = (unsigned char)data[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string HttpRequestRecord::Header(const std::string& name) const
{
    // Names compare case-insensitively after trimming; lines without a colon are skipped and the
    // first match wins.
    const std::string wanted = Lower(name);
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == wanted)
            return Trim(line.substr(colon + 1));
    }
    return {};
}

bool HttpRequestRecord::HasHeader(const std::string& name) const
{
    const std::string wanted = Lower(name);
    return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
        const auto colon = line.find(':');
        return colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == wanted;
    });
}

HttpReply HttpReply::Ok(std::string body)
{
    HttpReply r;
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::Status(int status, std::string body)
{
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::Redirect(int status, std::string location)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    r.body = "<html>moved</html>";
    return r;
}

HttpReply HttpReply::Raw(std::string bytes)
{
    HttpReply r;
    r.raw = std::move(bytes);
    return r;
}

HttpReply HttpReply::Pattern(int64_t size, bool honourRange)
{
    HttpReply r;
    r.patternSize = size;
    r.honourRange = honourRange;
    return r;
}

// ---------------------------------------------------------------- server

HttpTestServer::HttpTestServer()
{
    // Binding to port 0 lets the system pick a free port, which getsockname reads back.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    // Unmatched targets get 404 until HandleOthers replaces this handler.
    others_ = [](const HttpRequestRecord&) { return HttpReply::Status(404, "<html>not found</html>"); };
    // The accept thread starts last, once port_ and others_ are set.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    // stopping_ is raised first so the accept and worker loops treat the errors caused by the
    // shutdowns below as the end.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    {
        // Shutting down each open connection unblocks workers in recv or send. Taking mutex_
        // between setting stopping_ and notify_all means a worker in WaitForStop either sees the
        // flag or is already waiting when notified.
        std::lock_guard lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The accept thread is joined first so workers_ no longer grows while it is walked.
    acceptThread_.join();
    for (std::thread& t : workers_)
        t.join();
    ::close(listenFd_);
}

void HttpTestServer::Handle(const std::string& path, HttpReply reply)
{
    // The fixed reply is captured once and returned as a fresh copy for each request.
    Handle(path, [reply = std::move(reply)](const HttpRequestRecord&) { return reply; });
}

void HttpTestServer::Handle(const std::string& path, Handler handler)
{
    std::lock_guard lock(mutex_);
    // A later call for the same path replaces the earlier handler.
    handlers_[path] = std::move(handler);
}

void HttpTestServer::HandleOthers(Handler handler)
{
    std::lock_guard lock(mutex_);
    others_ = std::move(handler);
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpTestServer::RequestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

HttpTestServer::Handler HttpTestServer::Find(const std::string& target) const
{
    std::lock_guard lock(mutex_);
    std::string path = target;
    // A proxy request carries the absolute URL: match on its path.
    if (path.rfind("http://", 0) == 0) {
        const auto slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (auto it = handlers_.find(path); it != handlers_.end())
        return it->second;
    if (auto it = handlers_.find(path.substr(0, path.find('?'))); it != handlers_.end())
        return it->second;
    // The handler is returned by copy so it runs after mutex_ is released.
    return others_;
}

void HttpTestServer::AcceptLoop()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            // Interrupted or aborted accepts are retried; any other error ends the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Connections are numbered from 1 in accept order.
        const size_t connection = ++connections_;
        std::lock_guard lock(mutex_);
        // Checking stopping_ under mutex_ closes the gap with the destructor: a descriptor is
        // either registered before the destructor shuts down the registered ones, or closed here.
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

void HttpTestServer::WaitForStop()
{
    std::unique_lock lock(mutex_);
    // Blocks until the destructor sets stopping_, so a stalled reply holds its connection open
    // until teardown.
    stopped_.wait(lock, [this] { return stopping_.load(); });
}

void HttpTestServer::Serve(int fd, size_t connection)
{
    // pending carries bytes read past one request's header block into the next call, so requests
    // sent back to back on a kept connection are parsed in turn.
    std::string pending;
    for (;;) {
        HttpRequestRecord request;
        request.connection = connection;
        if (!ReadRequest(fd, pending, request))
            break;
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before replying, so it shows in Requests() even when the
            // reply stalls or the client goes away.
            requests_.push_back(request);
        }
        if (!Reply(fd, request))
            break;
    }
    {
        std::lock_guard lock(mutex_);
        // The descriptor leaves openFds_ before it is closed, so the destructor never shuts down a
        // number the system has already reused.
        openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    }
    ::close(fd);
}

bool HttpTestServer::ReadRequest(int fd, std::string& pending, HttpRequestRecord& request)
{
    char buf[4096];
    size_t end;
    // Reading stops at the first blank line. End of stream, an error, or more than 1 MiB without a
    // blank line ends the connection.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || pending.size() > 1 << 20)
            return false;
        pending.append(buf, size_t(n));
    }
    size_t pos = 0;
    bool first = true;
    // end points at the CR LF that closes the last header line, so each line found here is
    // complete.
    while (pos < end) {
        size_t eol = pending.find("\r\n", pos);
        std::string line = pending.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            request.requestLine = line;
            // The first space ends the method and the last one starts the version, so "GET /a b
            // HTTP/1.1" gives target "/a b". With fewer than two spaces, target and version stay
            // empty.
            const auto s1 = line.find(' '), s2 = line.rfind(' ');
            request.method = line.substr(0, s1);
            if (s1 != std::string::npos && s2 > s1) {
                request.target = line.substr(s1 + 1, s2 - s1 - 1);
                request.version = line.substr(s2 + 1);
            }
            first = false;
        } else {
            request.headerLines.push_back(std::move(line));
        }
    }
    // Only the header block is consumed; any request body stays in pending.
    pending.erase(0, end + 4);
    return true;
}

bool HttpTestServer::SendAll(int fd, const char* data, size_t len, int64_t& sent, const HttpReply& reply)
{
    while (len > 0) {
        // sent counts across every call for one reply, header included, so dropAfter measures from
        // the status line. With fragmentSize 4 and dropAfter 10, pieces of 4 and 4 go out, then 2,
        // and the connection is reset.
        size_t piece = reply.fragmentSize > 0 ? std::min(len, reply.fragmentSize) : len;
        bool drop = false;
        if (reply.dropAfter >= 0 && sent + int64_t(piece) >= reply.dropAfter) {
            piece = size_t(reply.dropAfter - sent);
            drop = true;
        }
        size_t done = 0;
        while (done < piece) {
            const ssize_t n = ::send(fd, data + done, piece - done, MSG_NOSIGNAL);
            if (n <= 0) {
                // A failed send counts as the client having gone; MSG_NOSIGNAL makes a closed peer
                // an error here instead of a SIGPIPE.
                ++clientGone_;
                return false;
            }
            done += size_t(n);
        }
        sent += int64_t(piece);
        data += piece;
        len -= piece;
        if (drop) {
            // Closing with linger 0 resets the connection.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return false;
        }
        if (reply.fragmentSize > 0) {
            // TCP_NODELAY keeps small pieces from being held back to merge with later ones.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (reply.fragmentDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.fragmentDelayMs));
        }
        // Checking stopping_ ends a long trickle when the server is being destroyed.
        if (stopping_)
            return false;
    }
    return true;
}

std::string ChunkCoded(const std::string& body, size_t chunkSize)
{
    std::string coded;
    char size[32];
    // With a 10-byte body and chunkSize 4, the size lines are 4, 4 and 2 in hex, tagged with start
    // offsets 0, 4 and 8. An empty body yields only the last chunk and the trailer.
    for (size_t pos = 0; pos < body.size(); pos += chunkSize) {
        const size_t n = std::min(chunkSize, body.size() - pos);
        std::snprintf(size, sizeof size, "%zx", n);
        coded += std::string(size) + ";piece=\"" + std::to_string(pos) + "\"\r\n" + body.substr(pos, n) + "\r\n";
    }
    return coded + "0\r\nX-Checksum: none\r\n\r\n";
}

bool HttpTestServer::Reply(int fd, const HttpRequestRecord& request)
{
    // The handler runs on this worker thread, outside mutex_.
    HttpReply reply = Find(request.target)(request);
    // A stalled reply holds the connection, unanswered, until the destructor; false then closes
    // it.
    if (reply.stall) {
        WaitForStop();
        return false;
    }
    if (reply.closeUnanswered)
        return false;
    int64_t sent = 0;
    // Raw replies skip credentials, ranges and framing; keepAlive still decides whether the
    // connection is reused.
    if (!reply.raw.empty()) {
        if (!SendAll(fd, reply.raw.data(), reply.raw.size(), sent, reply))
            return false;
        if (reply.stallAfterReply)
            WaitForStop();
        return reply.keepAlive && !stopping_;
    }
    // Any Authorization value other than the exact Basic credentials gets a fresh 401 reply. That
    // reply carries none of the original options, so keepAlive is false and the connection closes
    // after the challenge.
    if (!reply.realm.empty() &&
        request.Header("Authorization") != "Basic " + Base64(reply.user + ":" + reply.password)) {
        HttpReply challenge = HttpReply::Status(401, "<html>authorization required</html>");
        challenge.headers = {{"WWW-Authenticate", "Basic realm=\"" + reply.realm + "\""}};
        reply = challenge;
    }
    // For pattern replies the body is never held whole; size is its declared length.
    const int64_t size = reply.patternSize >= 0 ? reply.patternSize : int64_t(reply.body.size());
    int64_t first = 0, last = size - 1;
    int status = reply.status;
    std::vector<std::pair<std::string, std::string>> headers = reply.headers;
    if (reply.honourRange) {
        headers.emplace_back("Accept-Ranges", "bytes");
        const std::string range = request.Header("Range");
        if (!range.empty() && status == 200) {
            if (ParseRange(range, size, first, last)) {
                status = 206;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                          "/" + std::to_string(size));
            } else {
                status = 416;
                first = 0;
                last = -1;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            }
        }
    }
    // length is 0 for a 416 reply, since first is 0 and last is -1.
    const int64_t length = last - first + 1;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       (reply.reason.empty() || status != reply.status ? UsualReason(status) : reply.reason) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    // Chunked coding takes precedence over Content-Length. With sendContentLength false and no
    // chunking, the body ends only when the connection closes.
    if (reply.chunkSize > 0)
        head += "Transfer-Encoding: chunked\r\n";
    else if (reply.sendContentLength)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += reply.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size(), sent, reply))
        return false;
    // The chunked path builds the selected range in memory and codes it whole.
    if (reply.chunkSize > 0) {
        const std::string body =
            reply.patternSize >= 0 ? PatternBytes(first, length) : reply.body.substr(size_t(first), size_t(length));
        const std::string coded = ChunkCoded(body, reply.chunkSize);
        if (!SendAll(fd, coded.data(), coded.size(), sent, reply))
            return false;
    } else if (reply.patternSize >= 0) {
        const std::string& cycle = PatternCycle();
        // Pattern bytes go straight from the stored cycle in slices of at most one period. Because
        // the cycle holds two periods, pos modulo the period plus n never passes its end.
        for (int64_t pos = first; pos <= last; pos += kPatternPeriod) {
            const int64_t n = std::min(kPatternPeriod, last - pos + 1);
            if (!SendAll(fd, cycle.data() + pos % kPatternPeriod, size_t(n), sent, reply))
                return false;
        }
    } else if (length > 0 && !SendAll(fd, reply.body.data() + first, size_t(length), sent, reply)) {
        return false;
    }
    if (reply.stallAfterReply)
        WaitForStop();
    // false ends Serve's loop and closes the socket.
    return reply.keepAlive && !stopping_;
}

}  // namespace kalvo::test
