// The HTTP client against a real nginx (tests/support/services/nginx.sh).
#include "HttpRecorder.h"
#include "net/HttpCli.h"
#include "support/ServiceEnv.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

using namespace kalvo;
using test::HttpRecorder;

namespace {

// Wraps the file's bytes in a QByteArray, so they can be compared with the recorder's buffer and
// sliced with mid().
QByteArray ReadFile(const std::string& path)
{
    return QByteArray::fromStdString(test::ReadFileOrEmpty(path));
}

}  // namespace

class HttpNginxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The nginx URL and its document root come from the environment variables named here.
        KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
        KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
        url_ = url;
        root_ = root;
        file_ = ReadFile(root_ + "/random-10m.bin");
        // 10 << 20 is 10485760 bytes. Every offset and length below is checked against this size.
        ASSERT_EQ(file_.size(), 10 << 20);
    }
    std::string url_, root_;
    QByteArray file_;
    HttpRecorder rec;
};

TEST_F(HttpNginxTest, RangeFromOffsetGivesPartialContentWithTheRightBytes)
{
    // The expected length is 10485760 - 1234567 = 9251193, and the range ends at byte 10485759.
    constexpr int64_t kOffset = 1234567;
    rec.client->ContentRangeBegin = std::to_string(kOffset);
    ASSERT_TRUE(rec.Get(url_ + "/random-10m.bin", std::chrono::seconds(60)));
    EXPECT_EQ(rec.error, 0);
    EXPECT_EQ(rec.client->StatusCode, 206);
    // ContentRangeBegin is overwritten with the value from the reply's Content-Range.
    EXPECT_EQ(rec.client->ContentRangeBegin, std::to_string(kOffset));
    EXPECT_EQ(rec.client->ContentRangeEnd, std::to_string(file_.size() - 1));
    EXPECT_EQ(rec.client->ContentLength, file_.size() - kOffset);
    // Compared with == so that a failure does not print 10 MB of bytes.
    EXPECT_TRUE(rec.stream.data() == file_.mid(kOffset)) << "body differs from the file's tail";
}

TEST_F(HttpNginxTest, WholeBodyArrivesIntact)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // With no stream, the body reaches only OnDocData and is hashed without being buffered.
    rec.client->RcvdStream = nullptr;
    rec.client->OnDocData = [&](THttpCli*, const char* data, int len) { hash.addData(QByteArrayView(data, len)); };
    ASSERT_TRUE(rec.Get(url_ + "/random-10m.bin", std::chrono::seconds(60)));
    EXPECT_EQ(rec.client->StatusCode, 200);
    EXPECT_EQ(rec.client->RcvdCount, file_.size());
    // The .sha256 file holds the hex digest; trimmed() drops the whitespace around it.
    EXPECT_EQ(hash.result().toHex().toStdString(), ReadFile(root_ + "/random-10m.bin.sha256").trimmed().toStdString());
}

// What the part downloader learns from its first request (Range: bytes=0-),
// without a HEAD request: the size and that the server can resume.
TEST_F(HttpNginxTest, SizeAndResumeFromFirstRangeRequest)
{
    rec.client->ContentRangeBegin = "0";
    rec.client->OnHeaderEnd = [](THttpCli* c) { c->Abort(); };  // the header is enough
    ASSERT_TRUE(rec.Get(url_ + "/random-10m.bin"));
    // Aborting is reported as httperrAborted, yet the header fields are already filled.
    EXPECT_EQ(rec.error, httperrAborted);
    const std::string size = ReadFile(root_ + "/random-10m.bin.size").trimmed().toStdString();
    EXPECT_EQ(std::to_string(rec.client->ContentLength), size);
    EXPECT_EQ(rec.client->ContentRangeBegin, "0");
    // The range ends at size - 1, the last byte of the file.
    EXPECT_EQ(rec.client->ContentRangeEnd, std::to_string(std::stoll(size) - 1));

    // Abort sets StatusCode 404, so the status is taken at the end of the header.
    HttpRecorder plain;
    int status = 0;
    // Takes the status while it is still the server's, before Abort changes it.
    plain.client->OnHeaderEnd = [&](THttpCli* c) {
        status = c->StatusCode;
        c->Abort();
    };
    ASSERT_TRUE(plain.Get(url_ + "/random-10m.bin"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(plain.client->StatusCode, 404);
    EXPECT_EQ(std::to_string(plain.client->ContentLength), size);
    // Accept-Ranges: bytes on a plain GET tells the downloader it can resume.
    EXPECT_EQ(plain.client->AcceptRanges, "bytes");
}

TEST_F(HttpNginxTest, FollowsRelocationAndReportsMissingFiles)
{
    ASSERT_TRUE(rec.Get(url_ + "/dir"));
    // nginx redirects "/dir" to "/dir/", and the client reports and follows that one move.
    EXPECT_EQ(rec.locations, std::vector<std::string>{url_ + "/dir/"});
    EXPECT_EQ(rec.client->StatusCode, 200);
    EXPECT_EQ(rec.Body(), ReadFile(root_ + "/dir/index.html").toStdString());

    HttpRecorder missing;
    ASSERT_TRUE(missing.Get(url_ + "/no-such-file.zip"));
    EXPECT_EQ(missing.client->StatusCode, 404);
    EXPECT_EQ(missing.client->ReasonPhrase, "Not Found");
    // A 404 is a normal reply, not a transfer error, so the error is 0.
    EXPECT_EQ(missing.error, 0);

    // A range beyond the end of the file.
    HttpRecorder beyond;
    // Starts 10 bytes past the last byte, which nginx answers with 416.
    beyond.client->ContentRangeBegin = std::to_string(file_.size() + 10);
    ASSERT_TRUE(beyond.Get(url_ + "/random-10m.bin"));
    EXPECT_EQ(beyond.client->StatusCode, 416);
}
