// TTlsSession: the client side of one TLS connection over a connected,
// non-blocking socket handle, with OpenSSL doing the protocol and the
// cryptography. It never waits: every call does what the socket allows now and
// says which readiness it needs to go on. TWSocket drives it from its read and
// write notifications.
#pragma once

#include <memory>
#include <string>

namespace kalvo {

// What a socket checks when it speaks TLS.
struct TTlsSettings {
    std::string ServerName;  // sent as SNI and matched against the certificate; empty: the socket's Addr
    std::string CaFile;      // extra trusted CA certificates (PEM) besides the system store; may be empty
    bool Verify = true;      // check the certificate chain and the host name
};

// TLS error codes, in a range of their own beside the Windows Sockets codes.
enum : int {
    TLSE_HANDSHAKE = 20001,     // the handshake failed (alert, protocol error, not TLS)
    TLSE_CERT_EXPIRED = 20002,  // the server's certificate has expired
    TLSE_CERT_NOT_YET_VALID = 20003,
    TLSE_CERT_UNTRUSTED = 20004,  // self-signed, or issued by an unknown authority
    TLSE_HOST_MISMATCH = 20005,   // the certificate is for another host name
    TLSE_CERT_INVALID = 20006,    // refused for another reason (bad signature, wrong purpose, ...)
    TLSE_CA_FILE = 20007,         // the extra CA file cannot be loaded
    TLSE_STREAM = 20008,          // a fault in the record stream after the handshake
};

// True for a TLS code (20001..20008).
bool IsTlsError(int code);
// True when the server or its certificate was refused: trying again cannot
// help, unlike a network fault. A damaged record stream is not a refusal.
bool IsTlsRefusal(int code);
// The fixed English description of a TLS code ("" for other codes).
std::string TlsErrorDesc(int code);

class TTlsSession {
public:
    enum TStatus { tlsOk, tlsWantRead, tlsWantWrite, tlsClosed, tlsFailed };

    // Prepares the client side over `fd`; the handshake starts with the first
    // Handshake() call. A failure to prepare (e.g. an unreadable CA file) is
    // reported by that call.
    TTlsSession(int fd, const TTlsSettings& settings);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Advances the handshake: tlsOk once it is done, tlsWantRead / tlsWantWrite
    // while waiting, tlsFailed (see ErrorCode) when it failed.
    TStatus Handshake();
    bool Established() const { return established_; }

    // Decrypted bytes: the count (> 0) with tlsOk, else 0 with the status
    // (tlsClosed at the end of the stream, with or without close_notify).
    int Read(void* buffer, int size, TStatus& status);
    // Bytes taken (> 0) with tlsOk, else 0 with the status (tlsClosed once the
    // peer ended the connection without an error). After a want status the
    // same bytes must be offered again (possibly with more behind).
    int Write(const void* data, int len, TStatus& status);
    // Decrypted bytes, whole records read ahead, or the end of the stream wait
    // inside the session: the socket will not signal them, Read returns them.
    bool HasPendingInput() const;
    // A read waits for the socket to be writable, or a write for it to be readable.
    bool ReadWantsWrite() const { return readWantsWrite_; }
    bool WriteWantsRead() const { return writeWantsRead_; }
    // Sends close_notify without waiting for the peer's (only on a sound session).
    void SendCloseNotify();

    // The error of the last tlsFailed: a TLS code, or a Windows Sockets code
    // for a network fault; with a text naming the cause.
    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorText() const { return errorText_; }

private:
    struct Io;
    void Prepare(const TTlsSettings& settings);
    // Clears what an earlier call left behind (OpenSSL's error queue, errno).
    void Begin();
    TStatus Classify(int result, bool handshaking);
    void FailHandshake();
    void Fail(int code, std::string text);

    std::unique_ptr<Io> io_;
    std::string host_;
    bool established_ = false;
    bool readWantsWrite_ = false, writeWantsRead_ = false;
    bool readWantedInput_ = false;  // the last read stopped for lack of input
    bool broken_ = false;           // a fatal error: no close_notify may follow
    bool closed_ = false;           // the peer ended the stream
    int errorCode_ = 0;
    std::string errorText_;
};

}  // namespace kalvo
