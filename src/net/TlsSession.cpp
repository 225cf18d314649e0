#include "net/TlsSession.h"

#include "net/WSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <utility>

namespace kalvo {

// ---------------------------------------------------------------- codes

bool IsTlsError(int code)
{
    return code >= TLSE_HANDSHAKE && code <= TLSE_STREAM;
}

bool IsTlsRefusal(int code)
{
    return IsTlsError(code) && code != TLSE_STREAM;
}

std::string TlsErrorDesc(int code)
{
    switch (code) {
    case TLSE_HANDSHAKE: return "TLS handshake failed";
    case TLSE_CERT_EXPIRED: return "TLS certificate has expired";
    case TLSE_CERT_NOT_YET_VALID: return "TLS certificate is not yet valid";
    case TLSE_CERT_UNTRUSTED: return "TLS certificate is self-signed or its issuer is unknown";
    case TLSE_HOST_MISMATCH: return "TLS certificate does not match the host name";
    case TLSE_CERT_INVALID: return "TLS certificate refused";
    case TLSE_CA_FILE: return "TLS CA file cannot be loaded";
    case TLSE_STREAM: return "TLS stream error";
    default: return "";
    }
}

namespace {

constexpr int kReadAheadBytes = 64 * 1024;  // what one read of the socket may take

// ---------------------------------------------------------------- contexts

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

// The reason of the oldest queued OpenSSL error, or `fallback`.
std::string OpenSslReason(const std::string& fallback)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    return reason ? reason : fallback;
}

// Where the system keeps its CAs, as OpenSSL names them: SSL_CERT_FILE and
// SSL_CERT_DIR where set, else the places OpenSSL was built with.
struct TSystemCas {
    std::string file;  // one PEM bundle
    std::string dir;   // folders of CA files named by subject hash, ':' between them
    auto operator<=>(const TSystemCas&) const = default;
};

TSystemCas SystemCas()
{
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    return {file ? file : X509_get_default_cert_file(), dir ? dir : X509_get_default_cert_dir()};
}

// A lookup that reads the system's CA bundle into the store the first time a
// chain needs a CA the store does not hold. Parsing the whole bundle costs
// more than a small download, and a chain whose CA is in the extra CA file
// or in the hashed folder never needs it.
struct TBundleState {
    std::string file;
    std::once_flag read;
};

int BundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret)
{
    auto* state = static_cast<TBundleState*>(X509_LOOKUP_get_method_data(lookup));
    if (!state || type != X509_LU_X509)
        return 0;
    std::call_once(state->read, [&] {
        // A missing or broken bundle leaves the chain untrusted, reported as
        // such by the verification; its own errors would only hide that.
        ERR_set_mark();
        X509_load_cert_crl_file(lookup, state->file.c_str(), X509_FILETYPE_PEM);
        ERR_pop_to_mark();
    });
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!X509_STORE_lock(store))
        return 0;
    X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    X509* cert = found ? X509_OBJECT_get0_X509(found) : nullptr;
    const int ok = cert && X509_OBJECT_set1_X509(ret, cert);
    // Like OpenSSL's own lookups, the answer borrows the store's reference:
    // the caller takes one of its own.
    if (ok)
        X509_free(cert);
    X509_STORE_unlock(store);
    return ok;
}

X509_LOOKUP_METHOD* BundleLookupMethod()
{
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("system CA bundle, read when needed");
        if (m) {
            X509_LOOKUP_meth_set_get_by_subject(m, BundleBySubject);
            X509_LOOKUP_meth_set_free(
                m, [](X509_LOOKUP* l) { delete static_cast<TBundleState*>(X509_LOOKUP_get_method_data(l)); });
        }
        return m;
    }();
    return method;
}

// Trusts the system's CAs, as SSL_CTX_set_default_verify_paths does, without
// reading any of them now: the hashed folder gives one CA by its subject, the
// bundle is read whole only where the folder has none.
bool TrustSystemCas(SSL_CTX* ctx, const TSystemCas& cas)
{
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    X509_LOOKUP_METHOD* method = BundleLookupMethod();
    X509_LOOKUP* bundle = method ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!dir || !bundle)
        return false;
    if (!cas.dir.empty())
        X509_LOOKUP_add_dir(dir, cas.dir.c_str(), X509_FILETYPE_PEM);
    auto state = std::make_unique<TBundleState>();
    state->file = cas.file;
    if (!X509_LOOKUP_set_method_data(bundle, state.get()))
        return false;
    state.release();
    return true;
}

CtxPtr NewContext(const std::string& caFile, const TSystemCas& systemCas, std::string& error)
{
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) || !TrustSystemCas(ctx.get(), systemCas)) {
        error = "TLS setup failed: " + OpenSslReason("no context");
        return nullptr;
    }
    if (!caFile.empty() && !SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr)) {
        error = "TLS CA file '" + caFile + "' cannot be loaded: " + OpenSslReason("unreadable");
        return nullptr;
    }
    // A peer that closes without close_notify ends the stream like one that
    // sends it: HTTP framing, not TLS, decides whether a body is complete.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Writes go out record by record from the socket's send buffer, whose
    // unsent part may grow between a retried write and the next.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Reads take whatever the socket holds, several records at once, instead
    // of each record's header and body apart.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_default_read_buffer_len(ctx.get(), kReadAheadBytes);
    return ctx;
}

// One context per extra CA file (as it is on disk now) and system CA
// locations, shared by all sessions.
SSL_CTX* SharedContext(const std::string& caFile, std::string& error)
{
    static std::mutex mutex;
    static std::map<std::tuple<std::string, int64_t, TSystemCas>, CtxPtr> contexts;
    struct stat st {};
    const int64_t stamp = !caFile.empty() && ::stat(caFile.c_str(), &st) == 0 ? int64_t(st.st_mtime) : 0;
    const TSystemCas systemCas = SystemCas();
    std::lock_guard lock(mutex);
    CtxPtr& slot = contexts[{caFile, stamp, systemCas}];
    if (!slot)
        slot = NewContext(caFile, systemCas, error);
    return slot.get();
}

bool IsIpLiteral(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// ---------------------------------------------------------------- socket BIO

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// connection the peer has closed; this one sends with MSG_NOSIGNAL and keeps
// the errno and end of stream for the error report.
struct BioState {
    int fd = -1;
    int lastErrno = 0;
    bool eof = false;
};

int BioWrite(BIO* bio, const char* data, int len)
{
    auto* st = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(st->fd, data, size_t(len), MSG_NOSIGNAL);
    if (n >= 0)
        return int(n);
    st->lastErrno = errno;
    if (errno == EAGAIN || errno == EINTR)
        BIO_set_retry_write(bio);
    return -1;
}

int BioRead(BIO* bio, char* buffer, int size)
{
    auto* st = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(st->fd, buffer, size_t(size), 0);
    if (n > 0)
        return int(n);
    if (n == 0) {
        st->eof = true;
        return 0;
    }
    st->lastErrno = errno;
    if (errno == EAGAIN || errno == EINTR)
        BIO_set_retry_read(bio);
    return -1;
}

long BioCtrl(BIO* bio, int cmd, long, void*)
{
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return static_cast<BioState*>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
    }
}

BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kalvo socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// The error code and text of a failed certificate check.
std::pair<int, std::string> VerifyFailure(long result, const std::string& host)
{
    const std::string subject = "the certificate of " + host;
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return {TLSE_CERT_EXPIRED, "TLS: " + subject + " has expired"};
    case X509_V_ERR_CERT_NOT_YET_VALID: return {TLSE_CERT_NOT_YET_VALID, "TLS: " + subject + " is not yet valid"};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return {TLSE_CERT_UNTRUSTED, "TLS: " + subject + " is self-signed or its issuer is unknown (" +
                                         X509_verify_cert_error_string(result) + ")"};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {TLSE_HOST_MISMATCH, "TLS: the certificate does not match the host name " + host};
    default:
        return {TLSE_CERT_INVALID, "TLS: " + subject + " was refused (" + X509_verify_cert_error_string(result) + ")"};
    }
}

}  // namespace

// ---------------------------------------------------------------- session

struct TTlsSession::Io {
    BioState bio;
    SSL* ssl = nullptr;
    ~Io() { SSL_free(ssl); }
};

TTlsSession::TTlsSession(int fd, const TTlsSettings& settings) : io_(std::make_unique<Io>()), host_(settings.ServerName)
{
    io_->bio.fd = fd;
    Prepare(settings);
}

void TTlsSession::Prepare(const TTlsSettings& settings)
{
    std::string error;
    SSL_CTX* ctx = SharedContext(settings.CaFile, error);
    if (!ctx)
        return Fail(TLSE_CA_FILE, error);
    io_->ssl = SSL_new(ctx);
    BIO* bio = io_->ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (!bio)
        return Fail(TLSE_HANDSHAKE, "TLS setup failed: " + OpenSslReason("out of memory"));
    BIO_set_data(bio, &io_->bio);
    SSL_set_bio(io_->ssl, bio, bio);
    SSL_set_connect_state(io_->ssl);
    const bool ip = IsIpLiteral(host_);
    if (!ip && !host_.empty())
        SSL_set_tlsext_host_name(io_->ssl, host_.c_str());
    if (!settings.Verify) {
        SSL_set_verify(io_->ssl, SSL_VERIFY_NONE, nullptr);
        return;
    }
    SSL_set_verify(io_->ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(io_->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
    if (!ok)
        Fail(TLSE_HOST_MISMATCH, "TLS: the host name '" + host_ + "' cannot be checked against a certificate");
}

TTlsSession::~TTlsSession() = default;

void TTlsSession::Begin()
{
    ERR_clear_error();
    io_->bio.lastErrno = 0;
}

void TTlsSession::Fail(int code, std::string text)
{
    broken_ = true;
    errorCode_ = code;
    errorText_ = std::move(text);
    ERR_clear_error();
}

TTlsSession::TStatus TTlsSession::Handshake()
{
    if (broken_)
        return tlsFailed;
    if (established_)
        return tlsOk;
    Begin();
    const int rc = SSL_do_handshake(io_->ssl);
    if (rc == 1) {
        established_ = true;
        return tlsOk;
    }
    return Classify(rc, true);
}

void TTlsSession::FailHandshake()
{
    const long verify = SSL_get_verify_result(io_->ssl);
    if (verify != X509_V_OK) {
        auto [code, text] = VerifyFailure(verify, host_);
        return Fail(code, std::move(text));
    }
    Fail(TLSE_HANDSHAKE, "TLS handshake with " + host_ + " failed: " + OpenSslReason("protocol error"));
}

TTlsSession::TStatus TTlsSession::Classify(int result, bool handshaking)
{
    switch (SSL_get_error(io_->ssl, result)) {
    case SSL_ERROR_WANT_READ: return tlsWantRead;
    case SSL_ERROR_WANT_WRITE: return tlsWantWrite;
    case SSL_ERROR_ZERO_RETURN:
        if (!handshaking) {
            closed_ = true;
            return tlsClosed;
        }
        break;
    case SSL_ERROR_SSL:
        if (handshaking)
            FailHandshake();
        else
            Fail(TLSE_STREAM, "TLS error on the connection to " + host_ + ": " + OpenSslReason("protocol error"));
        return tlsFailed;
    default:  // SSL_ERROR_SYSCALL: the socket failed or ended
        if (io_->bio.lastErrno != 0 && !io_->bio.eof) {
            const int code = WSocketErrorFromErrno(io_->bio.lastErrno);
            Fail(code, WSocketErrorDesc(code));
            return tlsFailed;
        }
        if (!handshaking) {
            broken_ = closed_ = true;
            return tlsClosed;
        }
        break;
    }
    // The server ended the connection inside the handshake: a network fault.
    Fail(WSAECONNRESET, "TLS handshake with " + host_ + " failed: the server closed the connection");
    return tlsFailed;
}

int TTlsSession::Read(void* buffer, int size, TStatus& status)
{
    readWantsWrite_ = false;
    if (closed_) {
        status = tlsClosed;
        return 0;
    }
    if (broken_ || !io_->ssl) {
        status = tlsFailed;
        return 0;
    }
    Begin();
    const int n = SSL_read(io_->ssl, buffer, size);
    readWantedInput_ = n <= 0;
    if (n > 0) {
        status = tlsOk;
        return n;
    }
    status = Classify(n, false);
    readWantsWrite_ = status == tlsWantWrite;
    return 0;
}

int TTlsSession::Write(const void* data, int len, TStatus& status)
{
    writeWantsRead_ = false;
    if (broken_ || !io_->ssl) {
        status = errorCode_ != 0 ? tlsFailed : tlsClosed;
        return 0;
    }
    Begin();
    const int n = SSL_write(io_->ssl, data, len);
    if (n > 0) {
        status = tlsOk;
        return n;
    }
    status = Classify(n, false);
    writeWantsRead_ = status == tlsWantRead;
    return 0;
}

bool TTlsSession::HasPendingInput() const
{
    // Read ahead may leave whole records behind a read that filled its buffer;
    // after a read that ran out of input, what is left is part of a record,
    // which only the socket can complete.
    return established_ &&
           (closed_ || broken_ || SSL_pending(io_->ssl) > 0 || (!readWantedInput_ && SSL_has_pending(io_->ssl)));
}

void TTlsSession::SendCloseNotify()
{
    if (!established_ || broken_)
        return;
    ERR_clear_error();
    SSL_shutdown(io_->ssl);
    ERR_clear_error();
}

}  // namespace kalvo
