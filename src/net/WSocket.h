// TWSocket: a non-blocking, event-driven TCP endpoint.
//
// POSIX sockets with QSocketNotifier readiness on the owner thread's Qt event
// loop. Name lookup runs on the program's lookup pool (net/NameLookup.h), which
// keeps the answers for a while, and its result is queued back.
// System errors are mapped to the Windows Sockets codes (10035 would block,
// 10054 reset, 11001 host not found, ...) so that every code keeps its meaning
// for the protocol clients above. Every callback runs on the owner thread from
// its event loop; destroying a socket fires nothing.
//
// A socket can speak TLS (TTlsSession): SetTls before Connect, or StartTls on a
// connected socket. The handshake then runs on the same notifications, and
// Receive, Send and Close keep their contracts over the decrypted stream.
#pragma once

#include "core/AliveToken.h"
#include "net/TlsSession.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>

class QObject;
class QSocketNotifier;

namespace kalvo {

enum TSocketState { wsInvalidState, wsOpened, wsBound, wsConnecting, wsConnected, wsAccepting, wsListening, wsClosed };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TWSocketOption : unsigned { wsoNoReceiveLoop = 1u, wsoTcpNoDelay = 2u };

// Windows Sockets error codes used by name in the code base.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEINVAL = 10022,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAENOTSOCK = 10038,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOTCONN = 10057,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004
};

class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fixed English description of a Windows Sockets error code or a TLS code.
std::string WSocketErrorDesc(int code);
// The Windows Sockets code for a POSIX errno value (0 stays 0).
int WSocketErrorFromErrno(int err);
// The Windows Sockets code for a getaddrinfo() result (EAI_*).
int WSocketErrorFromResolver(int eai, int err);

// Bytes waiting to be sent: blocks of 1460 bytes, each with a write and a read
// count. A drained block is reused when it is the only one, dropped otherwise.
class TSendBuffer {
public:
    static constexpr int kBlockSize = 1460;
    void Append(const char* data, int64_t len);
    bool Empty() const;
    // The unsent bytes of the first block (may be empty).
    const char* Front(int& len) const;
    // Marks `len` bytes of the first block as sent; drops or resets it when drained.
    void Consume(int len);
    void Clear() { blocks_.clear(); }
    size_t BlockCount() const { return blocks_.size(); }

private:
    struct Block {
        std::vector<char> data;
        int wr = 0, rd = 0;
    };
    std::deque<Block> blocks_;
};

class TWSocket {
public:
    using TNotifyError = std::function<void(TWSocket* sender, uint16_t error)>;
    using TChangeState = std::function<void(TWSocket* sender, TSocketState oldState, TSocketState newState)>;
    using TNotify = std::function<void(TWSocket* sender)>;
    using TBgException = std::function<void(TWSocket* sender, const std::exception& e, bool& canClose)>;

    TWSocket();
    ~TWSocket();
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // Properties. The setters of the remote and local settings refuse while not closed.
    const std::string& Addr() const { return addr_; }
    void SetAddr(const std::string& value);
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& value);
    const std::string& Proto() const { return proto_; }
    void SetProto(const std::string& value);
    const std::string& LocalAddr() const { return localAddr_; }
    void SetLocalAddr(const std::string& value);
    const std::string& LocalPort() const { return localPort_; }
    void SetLocalPort(const std::string& value);

    TSocketState State() const { return state_; }
    int LastError() const { return lastError_; }
    // The message of the last error reported through the error path.
    const std::string& LastErrorMessage() const { return lastErrorMessage_; }
    const std::string& DnsResult() const { return dnsResult_; }
    const std::vector<std::string>& DnsResultList() const { return dnsResultList_; }
    int64_t ReadCount() const { return readCount_; }
    int Handle() const { return fd_; }

    bool MultiThreaded = false;
    unsigned ComponentOptions = 0;
    TSocketLingerOnOff LingerOnOff = wsLingerOn;
    int LingerTimeout = 0;

    // Callbacks; each is called only when set and may be reassigned at any time.
    TNotifyError OnDnsLookupDone, OnSessionConnected, OnDataAvailable, OnDataSent, OnSessionClosed, OnSessionAvailable;
    TChangeState OnChangeState;
    TNotify OnError;
    TBgException OnBgException;

    // The next Connect speaks TLS: the handshake follows the TCP connect (the
    // state stays wsConnecting meanwhile), and OnSessionConnected fires once it
    // is done (0) or has failed (its code, with LastError and LastErrorMessage;
    // the socket then closes). Refused while not closed; Close forgets it like
    // Addr and Port. An empty ServerName stands for Addr.
    void SetTls(const TTlsSettings& settings);
    // Starts TLS on a connected plain socket (after a proxy's CONNECT reply);
    // OnSessionConnected fires again as after SetTls. Bytes given to Send
    // meanwhile go out encrypted after the handshake. Give the server's name:
    // Addr here is the proxy's.
    void StartTls(const TTlsSettings& settings);
    // True from SetTls or StartTls until Close.
    bool IsTls() const { return tlsSettings_ != nullptr; }

    void DnsLookup(const std::string& hostName);
    void CancelDnsLookup();
    void Connect();
    // Reads up to `size` bytes: the count, 0 when the peer has closed, -1 with LastError set.
    int Receive(void* buffer, int size);
    int Send(const void* data, int len);
    int SendStr(const std::string& s);
    void Close();
    void Abort();
    // Asks for a Close from the event loop.
    void Shutdown();
    // Shuts the connection down without closing the handle (1 sending side, 2 both).
    void Shutdown(int how);
    void Listen();
    // The handle of a pending incoming connection, or -1.
    int Accept();
    // Adopts a connected handle (e.g. from another socket's Accept).
    void Dup(int handle);
    // The local address of the bound or connected socket; 0 on success, -1 otherwise.
    int GetSockName(sockaddr_in& name);
    // Dotted local address and port (empty / 0 when not bound).
    std::string GetXAddr();
    int GetXPort();

private:
    class Resolver;
    struct LookupState;

    void ChangeState(TSocketState newState);
    void SocketError(const std::string& function, int code);
    void RaiseException(const std::string& message);
    void DeliverLookup(uint64_t id, int error, std::vector<std::string> addresses);
    // Stops waiting for a pending lookup; true when there was one.
    bool DetachLookup();
    bool ResolveSettings(sockaddr_in& remote, sockaddr_in& local, bool forListen);
    bool SetOptions();
    void ApplyLinger();
    void Watch(bool read, bool write);
    void OnReadable();
    void OnWritable();
    void ConnectComplete(int error);
    void ReportConnected(int error);
    void ReceiveLoop();
    void PeerClosed(int error);
    void TryToSend();
    // Writes from the send buffer: the count, or -1 with a Windows Sockets or TLS code.
    int SendSome(const char* data, int len, int& error);
    void FlushSendBuffer();
    int TlsReceive(char* buffer, int size);
    void StartHandshake();
    void ContinueHandshake();
    void HandshakeDone(int error);
    // Reports input kept inside the TLS session from the event loop.
    void ScheduleTlsInput();
    bool Handshaking() const { return tls_ && !tls_->Established(); }
    void CloseHandle();
    void RestoreDefaults();
    void InternalClose(bool withShutdown, int error);
    void Post(std::function<void()> fn);
    // Runs a callback of a readiness notification: exceptions go to OnBgException
    // and abort the socket. False when the socket was destroyed meanwhile.
    template <class Fn, class... Args>
    bool Fire(const Fn& fn, Args&&... args);

    std::string addr_, port_, proto_ = "tcp", localAddr_ = "0.0.0.0", localPort_ = "0";
    bool addrAssigned_ = false, portAssigned_ = false;
    TSocketState state_ = wsClosed;
    int lastError_ = 0;
    std::string lastErrorMessage_;
    std::string dnsResult_;
    std::vector<std::string> dnsResultList_;
    int64_t readCount_ = 0;
    int fd_ = -1;
    bool closeFired_ = false;  // OnSessionClosed already fired for this connection
    bool destroying_ = false;
    uint64_t receiveCalls_ = 0;   // Receive calls so far (did the owner read?)
    int readError_ = 0;           // error of the last Receive of the current loop
    bool lastReadShort_ = false;  // the last Receive got less than it asked for
    bool peerEof_ = false;        // a Receive saw the end of the stream
    int peerError_ = 0;           // a Receive saw a fatal error
    bool sendPending_ = false;    // OnDataSent owed once the queue drains
    bool acceptPaused_ = false;
    TSendBuffer sendBuffer_;
    std::unique_ptr<TTlsSettings> tlsSettings_;
    std::unique_ptr<TTlsSession> tls_;
    bool tlsInputPosted_ = false;
    std::shared_ptr<LookupState> lookup_;
    uint64_t lookupId_ = 0;
    std::unique_ptr<QObject> context_;  // receiver of queued calls; its destruction cancels them
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    TAliveToken alive_;
};

}  // namespace kalvo
