// kalvo-dl against servers of today's web: chunked replies, refusals that
// retrying cannot mend, servers that ask for a pause, and file names given by
// the server.
#include "support/HttpTestServer.h"
#include "KalvoDlFixture.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>

using namespace kalvo;
using test::HttpReply;
using test::HttpTestServer;
using test::KalvoDlTest;
using test::RunResult;

namespace {

class KalvoDlWebTest : public KalvoDlTest {
protected:
    HttpTestServer server;

    RunResult Get(const std::string& path, QStringList extra = {})
    {
        return Run(Isolated(extra + QStringList{"-d", QString::fromStdString(OutDir()),
                                                QString::fromStdString(server.Url(path))}));
    }
    QStringList OutFiles() const { return QDir(QString::fromStdString(OutDir())).entryList(QDir::Files); }
};

TEST_F(KalvoDlWebTest, RefusalsThatRetryingCannotMendEndAtOnce)
{
    const struct {
        int status;
        const char* text;
    } cases[] = {{400, "Bad Request"}, {403, "Forbidden"}, {404, "File not found"}, {410, "Gone"},
                 {426, "Upgrade Required"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/refused-" + std::to_string(c.status) + ".bin";
        server.Handle(path, HttpReply::Status(c.status, "<html>no</html>"));
        const RunResult result = Get(path, {"--retries", "5", "--retry-delay", "1"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
        size_t asked = 0;
        for (const auto& request : server.Requests())
            asked += request.target == path;
        EXPECT_EQ(asked, 1u) << "a refusal is not retried";
    }
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(KalvoDlWebTest, PassingFaultsAreRetriedAndRetryAfterIsWaitedFor)
{
    // 503 twice, the second time with a pause asked for, then the file.
    std::atomic<int> calls{0};
    std::vector<int64_t> at;
    std::mutex atMutex;
    QElapsedTimer clock;
    clock.start();
    server.Handle("/busy.bin", [&](const test::HttpRequestRecord&) {
        {
            std::lock_guard lock(atMutex);
            at.push_back(clock.elapsed());
        }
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
    const RunResult result = Get("/busy.bin", {"--retries", "3", "--retry-delay", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(ReadWholeFile(OutDir() + "/busy.bin"), test::PatternBytes(0, 50000));
    // The server asked for two seconds; the retry setting alone would have been none.
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[2] - at[1], 1900);
}

TEST_F(KalvoDlWebTest, ChunkedReplyIsSavedWithoutItsFraming)
{
    HttpReply reply = HttpReply::Pattern(300000, false);
    reply.chunkSize = 8191;
    server.Handle("/chunked.bin", reply);
    const RunResult result = Get("/chunked.bin", {"-s", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadWholeFile(OutDir() + "/chunked.bin"), test::PatternBytes(0, 300000));
    // No size is known, so the file came over one connection.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(KalvoDlWebTest, ChunkedReplyCutShortIsNeverDone)
{
    server.Handle("/cut.bin", HttpReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                             "5\r\nhello\r\n100\r\nonly a few bytes"));
    const RunResult result = Get("/cut.bin", {"--retries", "0"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Lost connection"), std::string::npos) << result.err;
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(KalvoDlWebTest, ServerNamesTheFileWhenTheUserDidNot)
{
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
        QDir(QString::fromStdString(OutDir())).removeRecursively();
        QDir().mkpath(QString::fromStdString(OutDir()));
        HttpReply reply = HttpReply::Pattern(70000, true);
        if (*c.disposition)
            reply.headers = {{"Content-Disposition", c.disposition}};
        server.Handle(std::string(c.path).substr(0, std::string(c.path).find('?')), reply);
        const RunResult result = Get(c.path, {"-s", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(OutFiles(), QStringList{QString::fromUtf8(c.saved)});
        EXPECT_EQ(ReadWholeFile(OutDir() + "/" + c.saved), test::PatternBytes(0, 70000));
    }
    // Nothing was written beside the download folder.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf("escape.bin"))));
}

TEST_F(KalvoDlWebTest, NamesOfTheUserAndOfTheAddressStand)
{
    HttpReply named = HttpReply::Pattern(1000, true);
    named.headers = {{"Content-Disposition", "attachment; filename=server.bin"}};
    server.Handle("/named.bin", named);
    server.Handle("/", HttpReply::Ok("<html>home</html>"));
    const std::string chosen = OutDir() + "/mine.bin";
    RunResult result = Run(Isolated({"-o", QString::fromStdString(chosen), QString::fromStdString(server.Url("/named.bin"))}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(OutFiles(), QStringList{"mine.bin"});
    // An address without a file name, and no name from the server.
    result = Get("/");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadWholeFile(OutDir() + "/index.html"), "<html>home</html>");
}

}  // namespace
