// THttpCli: one HTTP/1.1 GET per request over one TWSocket, asynchronous.
//
// A connection whose reply was read to the end its Content-Length states,
// and which the server keeps open, is parked in the connection pool
// (net/ConnectionPool.h) for the next request to the same server, by this
// client or another; a request takes a parked connection before it opens a
// new one, and goes again over a new connection when the server closes the
// parked one before any byte of the reply. Without a pool (off the main
// thread) each request asks the server to close after the reply. The
// body's end is found from the reply's framing: the chunked coding (decoded
// here), Content-Length, or the end of the connection for a reply that has
// neither; a body that ends before its framing says is an error
// (httperrIncompleteBody), never a complete document. Interim 1xx replies are
// skipped. https runs TLS under the socket (through a proxy, inside a CONNECT
// tunnel). The client follows relocations itself (at most kMaxRelocations in a
// row), sends Basic credentials for the server and a proxy, and hands the body
// to the caller piece by piece (RcvdStream and OnDocData); it never collects
// the body, so memory use does not depend on the document's size. Completion is
// posted: OnRequestDone arrives once per request, from the event loop.
#pragma once

#include "core/AliveToken.h"
#include "net/HttpChunks.h"
#include "net/WSocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;
class QObject;

namespace kalvo {

enum THttpState {
    httpReady,
    httpNotConnected,
    httpConnected,
    httpDnsLookup,
    httpDnsLookupDone,
    httpWaitingHeader,
    httpWaitingBody,
    httpAborting
};
enum THttpRequest { httpGET };

// Error values of OnRequestDone besides the Windows Sockets codes.
enum : int {
    httperrNoError = 0,
    httperrBusy = 1,
    httperrAborted = 3,
    httperrOverflow = 4,            // "HTTP line too long"
    httperrTooManyRelocations = 5,  // more than kMaxRelocations Location headers in a row
    httperrWriteFailed = 6,         // RcvdStream refused the body
    httperrIncompleteBody = 7,      // the connection ended before the body's stated end
    httperrBadChunk = 8,            // the chunked coding of the body is malformed
};

// The port a scheme implies: "443" for https, "80" otherwise.
std::string DefaultHttpPort(const std::string& scheme);

class EHttpException : public std::runtime_error {
public:
    EHttpException(const std::string& message, int code) : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

// The parts of an absolute URL as the HTTP client splits it.
struct THttpUrlParts {
    std::string scheme, user, password, host, port, path;
    bool hasUser = false, hasPassword = false;
};
THttpUrlParts SplitHttpUrl(const std::string& url);

class THttpCli {
public:
    static constexpr int kHeaderBufferSize = 8192;
    // Body reads are larger than the header buffer: fewer system calls per byte.
    static constexpr int kBodyReadSize = 256 * 1024;
    static constexpr int kMaxRelocations = 20;
    // Header lines of one response beyond this total are refused like an over-long line.
    static constexpr int64_t kMaxHeaderBytes = 256 * 1024;

    using TNotify = std::function<void(THttpCli* sender)>;
    using TDocData = std::function<void(THttpCli* sender, const char* buffer, int len)>;
    using TRequestDone = std::function<void(THttpCli* sender, THttpRequest rqType, int error)>;
    using TCookie = std::function<void(THttpCli* sender, const std::string& data, bool& accept)>;
    using TBeforeHeaderSend =
        std::function<void(THttpCli* sender, const std::string& method, std::vector<std::string>& headers)>;
    using TCommand = std::function<void(THttpCli* sender, std::string& s)>;

    THttpCli();
    virtual ~THttpCli();
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    // Request properties.
    std::string URL;
    std::string Proxy;
    std::string ProxyPort = "80";
    std::string Username, Password, ProxyUsername, ProxyPassword;
    std::string Agent = "Mozilla/3.0 (compatible)";
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    std::string Reference, Sender, AcceptLanguage, Cookie;
    bool NoCache = false;
    double ModifiedSince = 0;                        // days since 30 December 1899; 0 = not sent
    std::string ContentRangeBegin, ContentRangeEnd;  // also set from a Content-Range reply
    std::string IfRange;  // sent with the Range line when not empty: the range only if the file is this one
    std::string LocalAddr = "0.0.0.0";
    bool MultiThreaded = false;
    QIODevice* RcvdStream = nullptr;  // caller-owned; receives the body
    // https: an extra CA file (PEM) besides the system's, and whether the
    // server's certificate is checked at all.
    std::string TlsCaFile;
    bool TlsVerify = true;

    // Response properties.
    int StatusCode = 0;
    std::string ReasonPhrase;
    int64_t ContentLength = -1;
    std::string ContentType;
    std::string AcceptRanges;
    std::string Location;
    int64_t ContentRangeTotal = -1;  // the total of a Content-Range reply; -1 when "*" or none
    bool Chunked = false;            // the body came in the chunked coding (its size is unknown)
    std::string RetryAfter;          // the Retry-After value, as sent
    std::string ContentDisposition;  // the Content-Disposition value, as sent
    std::string ETag, LastModified;  // the validators of the reply, as sent
    std::vector<std::string> RcvdHeader;
    std::vector<std::string> WWWAuthenticate;
    int64_t RcvdCount = 0;
    THttpState State() const { return state_; }

    TNotify OnStateChange, OnSessionConnected, OnHeaderBegin, OnHeaderData, OnHeaderEnd, OnDocBegin, OnDocEnd,
        OnLocationChange, OnRequestHeaderBegin, OnRequestHeaderEnd, OnSocketError;
    TDocData OnDocData;
    TRequestDone OnRequestDone;
    TCookie OnCookie;
    TBeforeHeaderSend OnBeforeHeaderSend;
    TCommand OnCommand;

    void GetAsync();
    void Abort();
    TWSocket& CtrlSocket() { return *socket_; }

private:
    // False when the client was destroyed or moved on to another state meanwhile.
    bool ChangeState(THttpState newState);
    template <class Fn, class... Args>
    bool Fire(const Fn& fn, Args&&... args);
    void SetTarget(const THttpUrlParts& url);
    // Connects to the target; a parked connection to it first unless `fresh`.
    void StartConnection(bool fresh = false);
    void BindSocket();
    void ReusedConnectionReady();
    // The pool key of the current target: what a connection to it is bound to.
    std::string PoolKey() const;
    bool ConnectionReusable() const;
    // Parks the connection when it can serve another request; a new socket takes its place.
    bool ParkConnection();
    // A parked connection that ended before any byte of the reply: true when
    // the request goes again over a new connection.
    bool RetryOnFreshConnection();
    void SocketDnsLookupDone(int error);
    void SocketSessionConnected(int error);
    void SocketDataAvailable();
    void SocketSessionClosed(int error);
    void SocketError();
    void SendRequest();
    std::vector<std::string> BuildRequest();
    void ReceiveHeader();
    bool ParseHeaderLines();
    void HeaderLine(const std::string& line);
    void HeaderEnd();
    void LocationHeader(const std::string& value);
    void ReceiveBody();
    void ClearResponse();
    void ChooseFraming();
    // Passes body bytes through the reply's framing. False when the client was
    // destroyed or the body refused.
    bool ReceiveBodyBytes(const char* data, int len);
    bool DeliverBody(const char* data, int len);
    void BodyEnded(int error);
    bool BodyWhole() const;
    void SendTunnelRequest();
    std::string ConnectFailureText(int error) const;
    void ConfigureSocketTls();
    void StartTunnelTls();
    TTlsSettings TlsSettings() const;
    bool TunnelHeaderEnd();
    void StartRelocation();
    void SetReady();
    void Post(std::function<void()> fn);
    void DetachedSocketClose();

    std::unique_ptr<TWSocket> socket_;
    std::unique_ptr<QObject> context_;
    TAliveToken alive_;
    THttpState state_ = httpReady;

    // Target of the current request.
    std::string scheme_, urlHost_, urlPort_;  // the document's server (urlPort_ empty when implicit)
    std::string hostName_, port_;             // where to connect (server or proxy)
    std::string path_;                        // request path (absolute URL through a proxy)
    std::string headerHost_;                  // value of the Host header
    bool useProxy_ = false;
    bool tls_ = false;         // the document's server speaks TLS
    bool tunnel_ = false;      // https through a proxy: CONNECT first
    bool tunnelOpen_ = false;  // the proxy answered the CONNECT with 2xx

    enum TFraming { frUntilClose, frLength, frChunked };
    TFraming framing_ = frUntilClose;
    bool response11_ = false;       // the reply's status line says HTTP/1.1
    bool connectionClose_ = false;  // the reply says "Connection: close"
    bool trailingBytes_ = false;    // bytes came after the body's stated end
    bool reused_ = false;           // the connection came from the pool
    bool bodyComplete_ = false;     // the framing says the body is whole
    int64_t bodyLeft_ = 0;          // frLength: bytes still to come
    THttpChunkDecoder chunks_;

    std::string buffer_;                  // unfinished header bytes (at most kHeaderBufferSize)
    std::unique_ptr<char[]> bodyBuffer_;  // kBodyReadSize bytes, allocated at the first body read
    int64_t headerBytes_ = 0;
    bool headerOpen_ = false, locationFlag_ = false, discarding_ = false;
    bool completionPosted_ = false, inConnect_ = false;
    int connectError_ = 0;
    int headerLineCount_ = 0, bodyChunkCount_ = 0, relocations_ = 0;
    int requestDoneError_ = 0;
    uint64_t requestId_ = 0;
};

}  // namespace kalvo
