// TLS on TWSocket against the real nginx TLS ports (tests/support/services/nginx.sh)
// and against scripted peers that misbehave.
#include "net/WSocket.h"
#include "support/LoopbackListener.h"
#include "support/ServiceEnv.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kalvo;
using namespace std::chrono_literals;
using test::RandomBytes;
using test::WaitFor;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port of an "https://127.0.0.1:PORT" service URL.
std::string PortOf(const std::string& url)
{
    return url.substr(url.rfind(':') + 1);
}

std::string Sha256Hex(const std::string& data)
{
    return QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(data.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// One connection of a TWSocket to 127.0.0.1, recording what its callbacks saw.
// Once connected (after the handshake) it sends `request`.
struct Session {
    TWSocket socket;
    std::vector<int> connected;  // the codes of OnSessionConnected
    std::vector<int> closed;     // the codes of OnSessionClosed
    std::string received;
    int readSize = 65536;
    std::string request;

    Session()
    {
        socket.OnSessionConnected = [this](TWSocket* s, uint16_t e) {
            connected.push_back(e);
            if (e == 0 && !request.empty())
                s->SendStr(request);
        };
        socket.OnSessionClosed = [this](TWSocket*, uint16_t e) { closed.push_back(e); };
        socket.OnDataAvailable = [this](TWSocket* s, uint16_t) {
            std::string buf(size_t(readSize), '\0');
            const int n = s->Receive(buf.data(), readSize);
            if (n > 0)
                received.append(buf.data(), size_t(n));
        };
    }
    void Connect(const std::string& port, const TTlsSettings& tls)
    {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(port);
        socket.SetTls(tls);
        socket.Connect();
    }
    bool WaitClosed(std::chrono::milliseconds timeout = 10s)
    {
        return WaitFor([&] { return !closed.empty(); }, timeout);
    }
    // The body of an HTTP reply received in full.
    std::string Body() const
    {
        const size_t end = received.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : received.substr(end + 4);
    }
    // Whether the header and `size` bytes of body have arrived.
    bool HasBody(size_t size) const
    {
        const size_t end = received.find("\r\n\r\n");
        return end != std::string::npos && received.size() >= end + 4 + size;
    }
};

// A request after which the server closes; with keepAlive it waits for the next.
std::string GetRequest(const std::string& path, bool keepAlive = false)
{
    return "GET " + path + (keepAlive ? " HTTP/1.1" : " HTTP/1.0") + "\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

TEST(TlsErrorsTest, RefusalsAreToldApartFromNetworkFaults)
{
    const std::pair<int, bool> cases[] = {
        {TLSE_HANDSHAKE, true},      {TLSE_CERT_EXPIRED, true},  {TLSE_CERT_NOT_YET_VALID, true},
        {TLSE_CERT_UNTRUSTED, true}, {TLSE_HOST_MISMATCH, true}, {TLSE_CERT_INVALID, true},
        {TLSE_CA_FILE, true},        {TLSE_STREAM, false},       {WSAECONNRESET, false},
        {WSAETIMEDOUT, false},       {WSAECONNREFUSED, false},   {0, false},
    };
    for (const auto& [code, refusal] : cases) {
        EXPECT_EQ(IsTlsRefusal(code), refusal) << code;
        if (IsTlsError(code)) {
            EXPECT_EQ(WSocketErrorDesc(code), TlsErrorDesc(code)) << code;
            EXPECT_EQ(WSocketErrorDesc(code).rfind("TLS ", 0), 0u) << code;
        }
    }
    EXPECT_EQ(WSocketErrorDesc(TLSE_CERT_EXPIRED), "TLS certificate has expired");
}

// The real nginx TLS ports; a temporary folder for the tests that need files.
class WSocketTlsNginxTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_HTTPS_URL");
        KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
        KALVO_REQUIRE_SERVICE(ca, "KALVO_TEST_TLS_CA_FILE");
        port_ = PortOf(url);
        root_ = root;
        ca_ = ca;
    }
    TTlsSettings Trusting(const std::string& serverName = "") const { return {serverName, ca_, true}; }

    std::string port_, root_, ca_;
};

// The 10 MiB file over TLS, read in pieces smaller than a TLS record (bytes
// stay decrypted inside OpenSSL) and larger than many records, with and
// without the receive loop. The connection stays open after the reply, so
// only the socket's own notifications can bring the last bytes kept in OpenSSL.
TEST_F(WSocketTlsNginxTest, GetReturnsTheFileByteForByte)
{
    struct Case {
        int readSize;
        unsigned options;
    };
    const Case cases[] = {{1000, 0}, {256 * 1024, 0}, {1000, wsoNoReceiveLoop}, {100000, wsoNoReceiveLoop}};
    const std::string sha256 = ReadText(root_ + "/random-10m.bin.sha256").substr(0, 64);
    const size_t size = std::stoul(ReadText(root_ + "/random-10m.bin.size"));
    for (const Case& c : cases) {
        SCOPED_TRACE("read size " + std::to_string(c.readSize) + ", options " + std::to_string(c.options));
        Session s;
        s.readSize = c.readSize;
        s.socket.ComponentOptions = c.options;
        s.request = GetRequest("/random-10m.bin", true);
        s.Connect(port_, Trusting());
        ASSERT_TRUE(WaitFor([&] { return s.HasBody(size); }, 60s)) << s.received.size();
        EXPECT_EQ(s.socket.State(), wsConnected);
        s.socket.Close();
        EXPECT_EQ(s.connected, std::vector<int>{0});
        EXPECT_EQ(s.closed, std::vector<int>{0});
        EXPECT_EQ(s.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        const std::string body = s.Body();
        EXPECT_EQ(body.size(), size);
        EXPECT_EQ(Sha256Hex(body), sha256);
        EXPECT_EQ(s.socket.ReadCount(), int64_t(s.received.size()));
        EXPECT_EQ(s.socket.State(), wsClosed);
    }
}

// What may connect: the certificate of the test CA by address and by name,
// and any certificate once verification is off.
TEST_F(WSocketTlsNginxTest, AcceptedCertificatesGiveTheDocument)
{
    struct Case {
        const char* urlVar;
        TTlsSettings tls;
    };
    const Case cases[] = {
        {"KALVO_TEST_NGINX_HTTPS_URL", {"localhost", ca_, true}},
        {"KALVO_TEST_NGINX_HTTPS_URL", {"127.0.0.1", ca_, true}},
        {"KALVO_TEST_NGINX_HTTPS_SELFSIGNED_URL", {"", "", false}},
        {"KALVO_TEST_NGINX_HTTPS_EXPIRED_URL", {"", "", false}},
        {"KALVO_TEST_NGINX_HTTPS_WRONGHOST_URL", {"", ca_, false}},
    };
    const std::string index = ReadText(root_ + "/dir/index.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.urlVar) + " as '" + c.tls.ServerName + "', verify " + std::to_string(c.tls.Verify));
        KALVO_REQUIRE_SERVICE(url, c.urlVar);
        Session s;
        s.request = GetRequest("/dir/index.html");
        s.Connect(PortOf(url), c.tls);
        ASSERT_TRUE(s.WaitClosed());
        EXPECT_EQ(s.connected, std::vector<int>{0}) << s.socket.LastErrorMessage();
        EXPECT_EQ(s.Body(), index);
    }
}

// What must be refused: each with its own code and a text naming the cause,
// before any byte of the document arrives.
TEST_F(WSocketTlsNginxTest, RefusedCertificatesDeliverNothing)
{
    struct Case {
        const char* urlVar;
        TTlsSettings tls;
        int code;
        std::string text;
    };
    const std::string missingCa = ca_ + ".missing";
    const Case cases[] = {
        {"KALVO_TEST_NGINX_HTTPS_EXPIRED_URL",
         {"", ca_, true},
         TLSE_CERT_EXPIRED,
         "TLS: the certificate of 127.0.0.1 has expired"},
        {"KALVO_TEST_NGINX_HTTPS_NOTYETVALID_URL",
         {"", ca_, true},
         TLSE_CERT_NOT_YET_VALID,
         "TLS: the certificate of 127.0.0.1 is not yet valid"},
        {"KALVO_TEST_NGINX_HTTPS_WRONGHOST_URL",
         {"", ca_, true},
         TLSE_HOST_MISMATCH,
         "TLS: the certificate does not match the host name 127.0.0.1"},
        {"KALVO_TEST_NGINX_HTTPS_URL",
         {"wrong-host.example", ca_, true},
         TLSE_HOST_MISMATCH,
         "TLS: the certificate does not match the host name wrong-host.example"},
        {"KALVO_TEST_NGINX_HTTPS_SELFSIGNED_URL",
         {"", ca_, true},
         TLSE_CERT_UNTRUSTED,
         "TLS: the certificate of 127.0.0.1 is self-signed or its issuer is unknown (self-signed certificate)"},
        // Without the extra CA file the test CA is unknown.
        {"KALVO_TEST_NGINX_HTTPS_URL",
         {"", "", true},
         TLSE_CERT_UNTRUSTED,
         "TLS: the certificate of 127.0.0.1 is self-signed or its issuer is unknown (unable to get local issuer "
         "certificate)"},
        {"KALVO_TEST_NGINX_HTTPS_URL",
         {"", missingCa, true},
         TLSE_CA_FILE,
         "TLS CA file '" + missingCa + "' cannot be loaded: "},
        // A plain HTTP server answers the client hello with an HTTP error.
        {"KALVO_TEST_NGINX_URL", {"", ca_, true}, TLSE_HANDSHAKE, "TLS handshake with 127.0.0.1 failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.urlVar) + " as '" + c.tls.ServerName + "', CA '" + c.tls.CaFile + "'");
        KALVO_REQUIRE_SERVICE(url, c.urlVar);
        Session s;
        int dataCalls = 0;
        const auto read = s.socket.OnDataAvailable;
        s.socket.OnDataAvailable = [&](TWSocket* sock, uint16_t e) {
            ++dataCalls;
            read(sock, e);
        };
        s.request = GetRequest("/dir/index.html");
        s.Connect(PortOf(url), c.tls);
        ASSERT_TRUE(s.WaitClosed());
        EXPECT_EQ(s.connected, std::vector<int>{c.code});
        EXPECT_EQ(s.socket.LastError(), c.code);
        EXPECT_EQ(s.socket.LastErrorMessage().rfind(c.text, 0), 0u) << s.socket.LastErrorMessage();
        EXPECT_TRUE(IsTlsRefusal(c.code));
        EXPECT_EQ(dataCalls, 0);
        EXPECT_EQ(s.received, "");
        EXPECT_EQ(s.socket.State(), wsClosed);
    }
}

class SystemCaTest : public WSocketTlsNginxTest {
protected:
    // The name of `pemFile`'s certificate in a folder of CA files named by subject hash.
    static std::string HashedName(const std::string& pemFile)
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemFile.c_str(), "r"), BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                         X509_free);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", cert ? X509_subject_name_hash(cert.get()) : 0ul);
        return name;
    }
};

// Without an extra CA file the system's CAs (SSL_CERT_FILE, SSL_CERT_DIR) are
// trusted wherever the system keeps them: in the bundle, which is read only
// when a chain needs a CA nothing else gave, or in the folder of CA files
// named by subject hash.
TEST_F(SystemCaTest, TheSystemsCasAreTrustedFromTheBundleOrTheHashedFolder)
{
    const std::string systemBundle = ReadText(X509_get_default_cert_file());
    const std::string testCa = ReadText(ca_);
    const std::string index = ReadText(root_ + "/dir/index.html");
    struct Case {
        const char* name;
        std::string bundle;  // empty: no bundle file
        bool caInFolder;
        bool trusted;
    };
    const Case cases[] = {
        {"the CA last in the bundle, none in the folder", systemBundle + testCa, false, true},
        {"the CA in the folder, no bundle", "", true, true},
        {"the CA in neither", systemBundle, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = "system-" + std::to_string(++n);
        ASSERT_TRUE(std::filesystem::create_directories(PathOf(place + "/certs")));
        if (!c.bundle.empty())
            WriteFile(place + "/bundle.pem", c.bundle);
        if (c.caInFolder)
            std::filesystem::copy_file(ca_, PathOf(place + "/certs/" + HashedName(ca_)));
        SetEnv("SSL_CERT_FILE", PathOf(place + "/bundle.pem"));
        SetEnv("SSL_CERT_DIR", PathOf(place + "/certs"));
        Session s;
        s.request = GetRequest("/dir/index.html");
        s.Connect(port_, {"", "", true});
        ASSERT_TRUE(s.WaitClosed());
        if (c.trusted) {
            EXPECT_EQ(s.connected, std::vector<int>{0}) << s.socket.LastErrorMessage();
            EXPECT_EQ(s.Body(), index);
        } else {
            EXPECT_EQ(s.connected, std::vector<int>{TLSE_CERT_UNTRUSTED});
            EXPECT_EQ(s.received, "");
        }
    }
}

namespace {

// A CONNECT proxy for one connection on a thread of its own: it reads the
// request head, answers 200 and relays bytes both ways to 127.0.0.1:`target`
// until either side ends.
class OneShotTunnel {
public:
    explicit OneShotTunnel(uint16_t target)
    {
        thread_ = std::thread([this, target] { Run(target); });
    }
    ~OneShotTunnel() { thread_.join(); }
    uint16_t Port() const { return listener_.Port(); }

private:
    void Run(uint16_t target)
    {
        const int client = listener_.Accept();
        if (client < 0)
            return;
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1)
            head += c;  // byte by byte: nothing after the head is taken
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(target);
        if (::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
            Relay(client, server);
        }
        ::close(server);
        ::close(client);
    }
    static void Relay(int a, int b)
    {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[65536];
        while (::poll(fds, 2, 10000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || ::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n)
                    return;
            }
        }
    }

    test::LoopbackListener listener_;
    std::thread thread_;
};

}  // namespace

// TLS started on a plain connection once a proxy's CONNECT reply is read,
// from inside the data notification. The request is sent before the handshake
// is done and goes out encrypted after it.
TEST_F(WSocketTlsNginxTest, StartTlsInsideAProxyTunnel)
{
    OneShotTunnel tunnel(uint16_t(std::stoi(port_)));
    Session s;
    std::vector<TSocketState> states;
    std::string proxyReply;
    s.socket.OnChangeState = [&](TWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
    s.socket.OnSessionConnected = [&](TWSocket* sock, uint16_t e) {
        s.connected.push_back(e);
        if (s.connected.size() == 1 && e == 0)
            sock->SendStr("CONNECT 127.0.0.1:" + port_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n\r\n");
    };
    const auto readTls = s.socket.OnDataAvailable;
    s.socket.OnDataAvailable = [&](TWSocket* sock, uint16_t e) {
        if (sock->IsTls())
            return readTls(sock, e);
        char buf[100];
        const int n = sock->Receive(buf, sizeof buf);
        proxyReply.append(buf, size_t(std::max(n, 0)));
        if (proxyReply.find("\r\n\r\n") == std::string::npos)
            return;
        sock->StartTls(Trusting("localhost"));
        sock->SendStr(GetRequest("/dir/index.html"));
    };
    s.socket.SetAddr("127.0.0.1");
    s.socket.SetPort(std::to_string(tunnel.Port()));
    s.socket.Connect();
    ASSERT_TRUE(s.WaitClosed());
    EXPECT_EQ(proxyReply, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(s.connected, (std::vector<int>{0, 0})) << s.socket.LastErrorMessage();
    EXPECT_EQ(s.Body(), ReadText(root_ + "/dir/index.html"));
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected, wsClosed}));
    EXPECT_FALSE(s.socket.IsTls()) << "Close forgets TLS like Addr and Port";

    TWSocket idle;
    try {
        idle.StartTls(Trusting());
        FAIL() << "expected ESocketException";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "StartTls: not a connected plain socket");
    }
}

// A client hello answered by a peer that does not speak TLS: a handshake
// failure or, when the peer just closes, a network fault; never a hang.
TEST(WSocketTlsPeerTest, HostileServerFailsTheHandshake)
{
    struct Case {
        const char* name;
        std::string reply;  // empty: the peer closes instead
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"HTTP reply", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", TLSE_HANDSHAKE,
         "TLS handshake with 127.0.0.1 failed: wrong version number"},
        {"random bytes", RandomBytes(4096, 7), TLSE_HANDSHAKE, "TLS handshake with 127.0.0.1 failed: "},
        {"fatal alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7), TLSE_HANDSHAKE,
         "TLS handshake with 127.0.0.1 failed: sslv3 alert handshake failure"},
        {"handshake record cut short", std::string("\x16\x03\x03\x00\x40\x02\x00", 7), WSAECONNRESET,
         "TLS handshake with 127.0.0.1 failed: the server closed the connection"},
        {"close", "", WSAECONNRESET, "TLS handshake with 127.0.0.1 failed: the server closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackListener peer;
        Session s;
        s.request = GetRequest("/");
        s.Connect(std::to_string(peer.Port()), {"", "", true});
        const int fd = peer.Accept();
        ASSERT_GE(fd, 0);
        // The client hello arrives first, so the reply answers it.
        ASSERT_TRUE(WaitFor([&] {
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }));
        char hello[4096];
        ASSERT_GT(::recv(fd, hello, sizeof hello, 0), 0);
        ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
        if (c.code == WSAECONNRESET)
            ::shutdown(fd, SHUT_WR);
        ASSERT_TRUE(s.WaitClosed());
        EXPECT_EQ(s.connected, std::vector<int>{c.code});
        EXPECT_EQ(s.socket.LastErrorMessage().rfind(c.text, 0), 0u) << s.socket.LastErrorMessage();
        EXPECT_EQ(IsTlsRefusal(c.code), c.code != WSAECONNRESET);
        EXPECT_EQ(s.received, "");
        ::close(fd);
    }
}

namespace {

// A TLS server for one connection on a thread of its own, with the test CA's
// certificate for 127.0.0.1: it reads `uploadSize` bytes, sends `payload` and
// ends the TCP connection, with close_notify before or without it.
class OneShotTlsServer {
public:
    // How the server ends after the payload.
    enum class TEnd {
        CloseNotify,  // sends close_notify, then closes
        Close,        // closes without close_notify
        HoldOpen,     // sends the payload in one burst, then waits for the client to close
    };
    // `maxVersion` caps the TLS version (0: none).
    OneShotTlsServer(const std::string& certDir, size_t uploadSize, std::string payload, TEnd end, int maxVersion = 0)
    {
        uploaded_.resize(uploadSize);
        thread_ = std::thread([this, certDir, payload = std::move(payload), end, maxVersion] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a vanished client gives EPIPE, not a signal
            Serve(certDir, payload, end, maxVersion);
        });
    }
    ~OneShotTlsServer() { Join(); }
    uint16_t Port() const { return listener_.Port(); }
    // Blocks (without running the event loop) until the payload is sent.
    bool WaitSent() { return sentFuture_.wait_for(10s) == std::future_status::ready; }
    // What the client sent, once the server is done.
    const std::string& Uploaded()
    {
        Join();
        return uploaded_;
    }

private:
    void Serve(const std::string& certDir, const std::string& payload, TEnd end, int maxVersion)
    {
        const int fd = listener_.Accept();
        if (fd < 0)
            return;
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (maxVersion)
            SSL_CTX_set_max_proto_version(ctx, maxVersion);
        SSL_CTX_use_certificate_file(ctx, (certDir + "/good.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, (certDir + "/good.key").c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            size_t got = 0, n = 0;
            while (got < uploaded_.size() && SSL_read_ex(ssl, uploaded_.data() + got, uploaded_.size() - got, &n) == 1)
                got += n;
            uploaded_.resize(got);
            // Held open, the records are written into memory first and go out
            // with one send, so that the client finds them all at once.
            BIO* burst = end == TEnd::HoldOpen ? BIO_new(BIO_s_mem()) : nullptr;
            if (burst)
                SSL_set0_wbio(ssl, burst);
            size_t sent = 0;
            while (sent < payload.size()) {
                const int n = SSL_write(ssl, payload.data() + sent, int(payload.size() - sent));
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            if (burst) {
                char* records = nullptr;
                const long size = BIO_get_mem_data(burst, &records);
                ::send(fd, records, size_t(size), MSG_NOSIGNAL);
            }
            sent_.set_value();
            if (end == TEnd::CloseNotify)
                SSL_shutdown(ssl);
            char byte;
            while (end == TEnd::HoldOpen && SSL_read(ssl, &byte, 1) > 0) {
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    }

    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    test::LoopbackListener listener_;
    std::thread thread_;
    std::string uploaded_;
    std::promise<void> sent_;
    std::future<void> sentFuture_ = sent_.get_future();
};

}  // namespace

// An upload larger than the socket buffers goes out whole, with one
// OnDataSent. The end of the stream, with or without close_notify, is a normal
// close after the last byte: the framing above decides whether data is missing.
TEST(WSocketTlsPeerTest, UploadAndDownloadThenThePeerEndsTheStream)
{
    KALVO_REQUIRE_SERVICE(ca, "KALVO_TEST_TLS_CA_FILE");
    const std::string certDir = ca.substr(0, ca.rfind('/'));
    const std::string upload = RandomBytes(5 << 20, 5);
    const std::string payload = RandomBytes(3 << 20, 11);
    for (const bool closeNotify : {true, false}) {
        SCOPED_TRACE(closeNotify ? "with close_notify" : "without close_notify");
        OneShotTlsServer server(certDir, upload.size(), payload,
                                closeNotify ? OneShotTlsServer::TEnd::CloseNotify : OneShotTlsServer::TEnd::Close);
        Session s;
        std::vector<int> sent;
        s.socket.OnDataSent = [&](TWSocket*, uint16_t e) { sent.push_back(e); };
        s.request = upload;
        bool allBeforeClose = false;
        s.socket.OnSessionClosed = [&](TWSocket*, uint16_t e) {
            s.closed.push_back(e);
            allBeforeClose = s.received.size() == payload.size();
        };
        s.Connect(std::to_string(server.Port()), {"", ca, true});
        ASSERT_TRUE(s.WaitClosed(30s));
        EXPECT_EQ(s.connected, std::vector<int>{0}) << s.socket.LastErrorMessage();
        EXPECT_EQ(s.closed, std::vector<int>{0});
        EXPECT_TRUE(allBeforeClose);
        EXPECT_TRUE(s.received == payload);
        EXPECT_EQ(sent, std::vector<int>{0});
        EXPECT_TRUE(server.Uploaded() == upload) << server.Uploaded().size();
    }
}

// Records that arrive together are read in one go; those left behind a read
// that took exactly one record still reach the owner, although the socket
// has nothing more to signal (the server sends nothing else and stays): after
// a request, and from a server that speaks first, whose records may come in
// with the end of a TLS 1.2 handshake.
TEST(WSocketTlsPeerTest, RecordsReadAheadReachTheOwnerWithoutMoreFromTheSocket)
{
    KALVO_REQUIRE_SERVICE(ca, "KALVO_TEST_TLS_CA_FILE");
    const std::string certDir = ca.substr(0, ca.rfind('/'));
    constexpr int kRecord = 16384;  // the largest plaintext of one TLS record
    const std::string payload = RandomBytes(3 * kRecord, 12);
    struct Case {
        unsigned options;
        bool serverFirst;
    };
    for (const Case c : {Case{0, false}, Case{wsoNoReceiveLoop, false}, Case{wsoNoReceiveLoop, true}}) {
        SCOPED_TRACE("options " + std::to_string(c.options) + (c.serverFirst ? ", the server first" : ""));
        OneShotTlsServer server(certDir, c.serverFirst ? 0 : 1, payload, OneShotTlsServer::TEnd::HoldOpen,
                                c.serverFirst ? TLS1_2_VERSION : 0);
        Session s;
        s.readSize = kRecord;
        s.socket.ComponentOptions = c.options;
        s.request = c.serverFirst ? "" : "x";
        s.Connect(std::to_string(server.Port()), {"", ca, true});
        ASSERT_TRUE(WaitFor([&] { return !s.connected.empty(); }));
        // The whole burst lies in the socket before the first read of it.
        ASSERT_TRUE(server.WaitSent());
        EXPECT_TRUE(WaitFor([&] { return s.received.size() == payload.size(); }, 10s)) << s.received.size();
        EXPECT_TRUE(s.received == payload);
        s.socket.Close();
    }
}
