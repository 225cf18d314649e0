// kalvo-dl against servers of today's web: chunked replies, refusals that
// retrying cannot mend, servers that ask for a pause, and file names given by
// the server.
#include "KalvoDlFixture.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/HttpTestServer.h"
#include "support/ServiceEnv.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <unistd.h>

using namespace kalvo;
using test::HttpReply;
using test::HttpTestServer;
using test::KalvoDlTest;
using test::RunResult;

namespace {

// Fixture holding an HttpTestServer. Each test registers replies for paths with Handle and
// inspects the requests the server logged.
class KalvoDlWebTest : public KalvoDlTest {
protected:
    HttpTestServer server;

    // Downloads server.Url(path) into OutDir through Isolated, with the extra options placed
    // before -d.
    RunResult Get(const std::string& path, QStringList extra = {})
    {
        return Run(Isolated(
            extra + QStringList{"-d", QString::fromStdString(OutDir()), QString::fromStdString(server.Url(path))}));
    }
    // Names of plain files in OutDir, used to check that failed downloads leave nothing behind.
    QStringList OutFiles() const { return QDir(QString::fromStdString(OutDir())).entryList(QDir::Files); }
};

TEST_F(KalvoDlWebTest, RefusalsThatRetryingCannotMendEndAtOnce)
{
    // Each status and the text that must appear on standard error. For 404 that text is "File not
    // found".
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {400, "Bad Request"}, {403, "Forbidden"}, {404, "File not found"}, {410, "Gone"}, {426, "Upgrade Required"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/refused-" + std::to_string(c.status) + ".bin";
        // Every status comes with a small HTML body, which must not be saved as the download.
        server.Handle(path, HttpReply::Status(c.status, "<html>no</html>"));
        // Five retries are allowed, so exactly one request shows that the refusal was not retried.
        const RunResult result = Get(path, {"--retries", "5", "--retry-delay", "1"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
        size_t asked = 0;
        // Requests() returns every request so far, but each case uses its own path, so counting by
        // target counts only this case.
        for (const auto& request : server.Requests())
            asked += request.target == path;
        EXPECT_EQ(asked, 1u) << "a refusal is not retried";
    }
    // Checked once after all five cases: none of them left a file.
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(KalvoDlWebTest, PassingFaultsAreRetriedAndRetryAfterIsWaitedFor)
{
    // 503 twice, the second time with a pause asked for, then the file.
    std::atomic<int> calls{0};
    // Milliseconds since clock.start() at each request. The handler is guarded by atMutex, so at
    // is written only under the lock.
    std::vector<int64_t> at;
    std::mutex atMutex;
    QElapsedTimer clock;
    clock.start();
    // Replies 503 first, then 429 with Retry-After: 2, and on the third call 50,000 bytes of
    // pattern.
    server.Handle("/busy.bin", [&](const test::HttpRequestRecord&) {
        {
            std::lock_guard lock(atMutex);
            at.push_back(clock.elapsed());
        }
        // calls is atomic, so the numbering holds even if the handler runs on a thread other than
        // the test's.
        const int n = ++calls;
        if (n == 1)
            return HttpReply::Status(503);
        if (n == 2) {
            HttpReply busy = HttpReply::Status(429);
            busy.headers = {{"Retry-After", "2"}};
            return busy;
        }
        return HttpReply::Pattern(50000, true);
    });
    // With --retry-delay 0, any wait between the second and third requests comes from Retry-After.
    const RunResult result = Get("/busy.bin", {"--retries", "3", "--retry-delay", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(ReadWholeFile(OutDir() + "/busy.bin"), test::PatternBytes(0, 50000));
    // The server asked for two seconds; the retry setting alone would have been none.
    ASSERT_EQ(at.size(), 3u);
    // 1900 ms rather than 2000 leaves room for timer granularity. For example, requests at 10 ms
    // and 2015 ms are 2005 ms apart and pass.
    EXPECT_GE(at[2] - at[1], 1900);
}

TEST_F(KalvoDlWebTest, ChunkedReplyIsSavedWithoutItsFraming)
{
    HttpReply reply = HttpReply::Pattern(300000, false);
    // The body goes out in chunks of 8,191 bytes: 36 full ones and a last one of 5,124 bytes.
    reply.chunkSize = 8191;
    server.Handle("/chunked.bin", reply);
    // -s 4 asks for four parts, yet only one request may reach the server.
    const RunResult result = Get("/chunked.bin", {"-s", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadWholeFile(OutDir() + "/chunked.bin"), test::PatternBytes(0, 300000));
    // No size is known, so the file came over one connection.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(KalvoDlWebTest, ChunkedReplyCutShortIsNeverDone)
{
    // The raw reply announces a chunk of 0x100 = 256 bytes but sends only 16, with no terminating
    // zero-length chunk.
    server.Handle("/cut.bin", HttpReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                             "5\r\nhello\r\n100\r\nonly a few bytes"));
    // --retries 0 makes the first lost connection final.
    const RunResult result = Get("/cut.bin", {"--retries", "0"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Lost connection"), std::string::npos) << result.err;
    // Neither the first chunk's 5 bytes nor the partial second chunk may be left as a finished
    // file.
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(KalvoDlWebTest, ServerNamesTheFileWhenTheUserDidNot)
{
    // Each case gives the address, the Content-Disposition header ("" for none) and the only name
    // expected in OutDir. Directory parts and a leading dot are dropped, and a filename* value is
    // percent-decoded as UTF-8.
    const struct {
        const char* path;
        const char* disposition;  // "" = none
        const char* saved;
    } cases[] = {
        {"/get.php?id=7", "attachment; filename=\"../../escape.bin\"", "escape.bin"},
        {"/", "attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%E2%80%93%20Bericht.txt", "Grüße – Bericht.txt"},
        {"/hidden", "attachment; filename=\".profile\"", "profile"},
        {"/plain.bin", "", "plain.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // OutDir is emptied and recreated for each case, so OutFiles sees only this case's file.
        QDir(QString::fromStdString(OutDir())).removeRecursively();
        QDir().mkpath(QString::fromStdString(OutDir()));
        HttpReply reply = HttpReply::Pattern(70000, true);
        if (*c.disposition)
            reply.headers = {{"Content-Disposition", c.disposition}};
        // The handler is keyed by the path without its query, so /get.php?id=7 is answered by the
        // /get.php handler.
        server.Handle(std::string(c.path).substr(0, std::string(c.path).find('?')), reply);
        const RunResult result = Get(c.path, {"-s", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Exactly one file is allowed, so no second copy may appear under another name.
        EXPECT_EQ(OutFiles(), QStringList{QString::fromUtf8(c.saved)});
        EXPECT_EQ(ReadWholeFile(OutDir() + "/" + c.saved), test::PatternBytes(0, 70000));
    }
    // Nothing was written beside the download folder.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf("escape.bin"))));
}

TEST_F(KalvoDlWebTest, NamesOfTheUserAndOfTheAddressStand)
{
    HttpReply named = HttpReply::Pattern(1000, true);
    // The server suggests server.bin, but the user's -o name must win.
    named.headers = {{"Content-Disposition", "attachment; filename=server.bin"}};
    server.Handle("/named.bin", named);
    server.Handle("/", HttpReply::Ok("<html>home</html>"));
    const std::string chosen = OutDir() + "/mine.bin";
    RunResult result =
        Run(Isolated({"-o", QString::fromStdString(chosen), QString::fromStdString(server.Url("/named.bin"))}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Only mine.bin exists; the server's suggested name was not used.
    EXPECT_EQ(OutFiles(), QStringList{"mine.bin"});
    // An address without a file name, and no name from the server.
    result = Get("/");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // An address of "/" with no suggested name is saved as index.html.
    EXPECT_EQ(ReadWholeFile(OutDir() + "/index.html"), "<html>home</html>");
}

}  // namespace

// ---------------------------------------------------------------- https, proxies, other servers

class KalvoDlTlsTest : public KalvoDlWebTest {
protected:
    // Path of the test CA's certificate, taken from the environment.
    std::string CaFile() const { return test::ServiceEnv("KALVO_TEST_TLS_CA_FILE"); }
    // Prepends --ca-certificate so that certificates issued by the test CA are accepted.
    QStringList WithCa(QStringList args) const
    {
        return QStringList{"--ca-certificate", QString::fromStdString(CaFile())} + args;
    }
    // Every test here compares its downloads against this one digest from the nginx root.
    std::string Sha256Of10m() const
    {
        return test::Trimmed(ReadWholeFile(test::ServiceEnv("KALVO_TEST_NGINX_ROOT") + "/random-10m.bin.sha256"));
    }
};

TEST_F(KalvoDlTlsTest, RefusedCertificatesEndAtOnceAndWriteNothing)
{
    KALVO_REQUIRE_SERVICE(good, "KALVO_TEST_NGINX_HTTPS_URL");
    // Each case: the environment variable naming a server, whether the test CA is passed, and the
    // reason expected. The last case is the valid server without the CA, which is refused like a
    // self-signed one.
    const struct {
        const char* service;
        bool withCa;
        const char* reason;
    } cases[] = {
        {"KALVO_TEST_NGINX_HTTPS_EXPIRED_URL", true, "has expired"},
        {"KALVO_TEST_NGINX_HTTPS_NOTYETVALID_URL", true, "is not yet valid"},
        {"KALVO_TEST_NGINX_HTTPS_WRONGHOST_URL", true, "does not match the host name"},
        {"KALVO_TEST_NGINX_HTTPS_SELFSIGNED_URL", true, "self-signed or its issuer is unknown"},
        {"KALVO_TEST_NGINX_HTTPS_URL", false, "self-signed or its issuer is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const std::string url = test::ServiceEnv(c.service) + "/random-10m.bin";
        QStringList args{"--retries",
                         "3",
                         "--retry-delay",
                         "0",
                         "-d",
                         QString::fromStdString(OutDir()),
                         QString::fromStdString(url)};
        const RunResult result = Run(Isolated(c.withCa ? WithCa(args) : args));
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        // Standard error must contain no "retry" at all, even with three retries allowed.
        EXPECT_EQ(result.err.find("retry"), std::string::npos) << "a refused certificate is not retried";
        EXPECT_TRUE(OutFiles().isEmpty());
        // Nor may any bytes have been written into part files.
        EXPECT_EQ(BytesInPartFiles(), 0);
    }
}

TEST_F(KalvoDlTlsTest, InsecureAcceptsAnyCertificateAndSaysSo)
{
    KALVO_REQUIRE_SERVICE(selfSigned, "KALVO_TEST_NGINX_HTTPS_SELFSIGNED_URL");
    const RunResult result = Run(Isolated({"--insecure", "-s", "2", "-d", QString::fromStdString(OutDir()),
                                           QString::fromStdString(selfSigned + "/random-10m.bin")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The download is accepted, but standard error must carry the --insecure warning.
    EXPECT_NE(result.err.find("warning: --insecure"), std::string::npos) << result.err;
    EXPECT_EQ(test::Sha256(OutDir() + "/random-10m.bin"), Sha256Of10m());
}

TEST_F(KalvoDlTlsTest, RelocationsBetweenHttpAndHttps)
{
    KALVO_REQUIRE_SERVICE(https, "KALVO_TEST_NGINX_HTTPS_URL");
    // http to https: followed like any relocation, split as usual.
    server.Handle("/moved.bin", HttpReply::Redirect(301, https + "/random-10m.bin"));
    RunResult result = Run(Isolated(WithCa({"-s", "4", "-o", QString::fromStdString(OutDir() + "/up.bin"),
                                            QString::fromStdString(server.Url("/moved.bin"))})));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::Sha256(OutDir() + "/up.bin"), Sha256Of10m());
    // Moving up from http to https prints no warning.
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    // https to http: followed, with a warning.
    result = Run(Isolated(WithCa({"-s", "2", "-o", QString::fromStdString(OutDir() + "/down.bin"),
                                  QString::fromStdString(https + "/to-http/random-10m.bin")})));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::Sha256(OutDir() + "/down.bin"), Sha256Of10m());
    EXPECT_NE(result.err.find("warning: the server moved the download from https to unencrypted http"),
              std::string::npos)
        << result.err;
}

TEST_F(KalvoDlTlsTest, ThroughAProxyHttpAndHttps)
{
    KALVO_REQUIRE_SERVICE(proxy, "KALVO_TEST_PROXY");
    KALVO_REQUIRE_SERVICE(proxyLog, "KALVO_TEST_PROXY_LOG");
    KALVO_REQUIRE_SERVICE(http, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(https, "KALVO_TEST_NGINX_HTTPS_URL");
    // The proxy value is host:port, split at the last colon. For example, "proxyhost:8080" gives
    // "proxyhost" and "8080".
    const auto colon = proxy.rfind(':');
    WriteBool(section::Options, key::UseHTTPProxy, true);
    WriteString(section::Options, key::HTTPProxyAddress, proxy.substr(0, colon));
    WriteString(section::Options, key::HTTPProxyPort, proxy.substr(colon + 1));
    for (const std::string& base : {http, https}) {
        SCOPED_TRACE(base);
        // Only log text added after this length belongs to this run.
        const size_t logged = ReadWholeFile(proxyLog).size();
        const RunResult result = Run(Isolated(WithCa({"-s", "3", "-o", QString::fromStdString(OutDir() + "/p.bin"),
                                                      QString::fromStdString(base + "/random-10m.bin")})));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(test::Sha256(OutDir() + "/p.bin"), Sha256Of10m());
        // Removed so that the next base saves into p.bin again.
        QFile::remove(QString::fromStdString(OutDir() + "/p.bin"));
        // The proxy saw every connection: https as a tunnel, http as absolute requests.
        const std::string seen = ReadWholeFile(proxyLog).substr(logged);
        const std::string expected =
            base == https ? "CONNECT " + https.substr(8) + " HTTP/1.1" : "GET " + http + "/random-10m.bin HTTP/1.1";
        EXPECT_NE(seen.find(expected), std::string::npos) << seen;
    }
}

// lighttpd sends a range only to HTTP/1.1 requests: the download splits.
TEST_F(KalvoDlWebTest, LighttpdAnswersRangesSoTheDownloadSplits)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_LIGHTTPD_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_LIGHTTPD_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_LIGHTTPD_ACCESS_LOG");
    // The pid in the name keeps other processes' requests out of the 206 count below.
    const std::string copy = "split-" + std::to_string(::getpid()) + ".bin";
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(root + "/random-4m.bin"), QString::fromStdString(root + "/" + copy)));
    const RunResult result =
        Run(Isolated({"-s", "4", "-d", QString::fromStdString(OutDir()), QString::fromStdString(url + "/" + copy)}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::Sha256(OutDir() + "/" + copy), test::Trimmed(ReadWholeFile(root + "/random-4m.bin.sha256")));
    // lighttpd writes its log lines a little later.
    const auto partial = [&] {
        int n = 0;
        for (const auto& request : test::ReadAccessLog(accessLog))
            n += request.path == "/" + copy && request.status == 206;
        return n;
    };
    // At least two partial replies show the file came in more than one range. Waits up to 10 s for
    // the log lines to appear.
    EXPECT_TRUE(test::WaitFor([&] { return partial() >= 2; }, std::chrono::seconds(10))) << ReadWholeFile(accessLog);
    std::remove((root + "/" + copy).c_str());
}
