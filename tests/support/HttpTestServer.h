// A scriptable HTTP server for tests, on 127.0.0.1 at a free port.
//
// It runs on its own threads with blocking sockets, so the client under test
// on the main thread's event loop is independent of it. Each path gets a
// scripted reply (HttpReply) or a function that builds one from the request;
// every request received is recorded.
//
//   test::HttpTestServer server;
//   server.Handle("/file", test::HttpReply::Ok("hello"));
//   server.Handle("/old", test::HttpReply::Redirect(302, "/file"));
//   client.URL = server.Url("/file");
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kalvo::test {

// One request as the server received it.
struct HttpRequestRecord {
    std::string requestLine;               // e.g. "GET /file HTTP/1.0"
    std::string method, target, version;   // the three words of the request line
    std::vector<std::string> headerLines;  // the header lines in order, without CR LF
    size_t connection = 0;                 // which connection it came on (1 for the first accepted)
    // The value of the first header of that name (case-insensitive), or "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// What the server does with a request.
struct HttpReply {
    int status = 200;
    std::string reason;                                        // "" = the usual phrase for `status`
    std::vector<std::pair<std::string, std::string>> headers;  // extra header lines, in order
    std::string body;
    int64_t patternSize = -1;  // >= 0: the body is PatternByte(0..n-1), generated on the fly
    bool sendContentLength = true;
    bool honourRange = false;      // answer "Range: bytes=N-[M]" with 206 and Content-Range,
                                   // and announce Accept-Ranges: bytes
    size_t chunkSize = 0;          // > 0: the body goes out in the chunked coding, in chunks of
                                   // this size, each size line with an extension, then a trailer
                                   // field; no Content-Length
    std::string raw;               // when set: sent verbatim instead of status, header and body
    size_t fragmentSize = 0;       // > 0: write the reply in pieces of this many bytes
    int fragmentDelayMs = 0;       // pause between pieces (trickle)
    int64_t dropAfter = -1;        // >= 0: reset the connection after this many bytes
    bool stall = false;            // read the request, then never answer
    bool stallAfterReply = false;  // send the reply, then keep the connection open
    bool keepAlive = false;        // no "Connection: close" (raw: the connection stays open
                                   // too): the next request may follow on the same connection
    bool closeUnanswered = false;  // read the request, then close without a word (a kept
                                   // connection the server gives up as a request arrives)
    std::string realm;             // not empty: demand Basic credentials user:password
    std::string user, password;

    static HttpReply Ok(std::string body);
    static HttpReply Status(int status, std::string body = {});
    static HttpReply Redirect(int status, std::string location);
    static HttpReply Raw(std::string bytes);
    static HttpReply Pattern(int64_t size, bool honourRange = true);
};

// The byte at `offset` of a pattern body.
inline char PatternByte(int64_t offset)
{
    return char('a' + offset % 23 + (offset / 4096) % 3);
}
std::string PatternBytes(int64_t offset, int64_t count);

class HttpTestServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Replies for a path (the request target without the query matches too).
    void Handle(const std::string& path, HttpReply reply);
    void Handle(const std::string& path, Handler handler);
    // Reply for every path that has no entry of its own (default: 404).
    void HandleOthers(Handler handler);

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1"; }
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path) const;

    std::vector<HttpRequestRecord> Requests() const;
    size_t RequestCount() const;
    size_t ConnectionCount() const { return connections_; }
    // Connections that the client closed or reset before the server finished.
    size_t ClientGoneCount() const { return clientGone_; }

private:
    void AcceptLoop();
    void Serve(int fd, size_t connection);
    // Reads one request into `request`; false at the connection's end.
    bool ReadRequest(int fd, std::string& pending, HttpRequestRecord& request);
    // True when the connection stays open for another request.
    bool Reply(int fd, const HttpRequestRecord& request);
    Handler Find(const std::string& target) const;
    bool SendAll(int fd, const char* data, size_t len, int64_t& sent, const HttpReply& reply);
    void WaitForStop();

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0}, clientGone_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::map<std::string, Handler> handlers_;
    Handler others_;
    std::vector<HttpRequestRecord> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
};

// `body` in the chunked coding as the server sends it: chunks of `chunkSize`
// bytes with an extension on each size line, then a trailer field.
std::string ChunkCoded(const std::string& body, size_t chunkSize);

// Base64 of RFC 2045 (for checking Authorization lines).
std::string Base64(const std::string& data);

}  // namespace kalvo::test
