// How the HTTP client finds the end of a body (chunked coding, Content-Length,
// the end of the connection) and the header values the engine acts on.
#include "HttpRecorder.h"
#include "net/HttpChunks.h"
#include "net/HttpCli.h"
#include "net/HttpHeaderValues.h"
#include "support/HttpTestServer.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kalvo;
using test::HttpRecorder;
using test::HttpReply;
using test::HttpTestServer;

namespace {

// ---------------------------------------------------------------- the chunk decoder

// Decodes `coded` fed in slices of `slice` bytes; the payload, the bytes
// consumed and the end state.
struct Decoded {
    std::string payload;
    size_t consumed = 0;
    THttpChunkDecoder::TState state;
};

// Feeds `coded` in slices of `slice` bytes and stops at the first Feed that takes fewer bytes than
// it was offered, so bytes after the end or after a failure are never counted. For example,
// "2\r\nok\r\n0\r\n\r\nHTTP/1.1 200" fed whole gives a Feed that takes 12 of 24 bytes, then the
// loop breaks and consumed is 12. A slice of 0 would never advance `pos`.
Decoded Decode(const std::string& coded, size_t slice)
{
    THttpChunkDecoder decoder;
    Decoded out;
    for (size_t pos = 0; pos < coded.size(); pos += slice) {
        const size_t n = std::min(slice, coded.size() - pos);
        // The sink returns true so that decoding goes on through every chunk.
        const size_t taken = decoder.Feed(coded.data() + pos, n, [&](const char* d, size_t len) {
            out.payload.append(d, len);
            return true;
        });
        out.consumed += taken;
        // Taking less than offered means the decoder has stopped, so no later slice is fed.
        if (taken < n)
            break;
    }
    out.state = decoder.State();
    return out;
}

// One table row: the expected payload and end state for `coded`, and the expected bytes consumed.
struct ChunkCase {
    const char* name;
    std::string coded;
    std::string payload;
    THttpChunkDecoder::TState state;
    size_t consumed;  // npos: all of it
};

// gtest prints a parameter through PrintTo, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChunkDecoderTest : public ::testing::TestWithParam<ChunkCase> {};

// Every case is fed whole and byte by byte, so a boundary anywhere (inside a
// size line, between CR and LF) gives the same result.
TEST_P(ChunkDecoderTest, DecodesTheSameWhateverTheSlices)
{
    const ChunkCase& c = GetParam();
    // The slices are the whole input, single bytes and threes, so boundaries fall in different
    // places each time. The max keeps a slice of at least 1 for an empty input.
    for (size_t slice : {c.coded.size(), size_t(1), size_t(3)}) {
        SCOPED_TRACE(slice);
        const Decoded d = Decode(c.coded, std::max<size_t>(slice, 1));
        EXPECT_EQ(d.payload, c.payload);
        EXPECT_EQ(d.state, c.state);
        if (c.consumed != std::string::npos) {
            EXPECT_EQ(d.consumed, c.consumed);
        }
    }
}

// 70000 bytes, longer than the 65536 passed to ChunkCoded.
const std::string kBig = test::PatternBytes(0, 70000);

// Cases that are cut short end in the state they reached (csData, csSize, csTrailer) with whatever
// payload was delivered. Malformed input ends in csFailed. DataLongerThanItsSize still hands out
// "hel" before failing. SizeBeyondSixtyBits uses 19 hex digits, which is 76 bits. EndlessSizeLine
// is a 5000-byte size line with no line end, and it fails.
INSTANTIATE_TEST_SUITE_P(
    Codings, ChunkDecoderTest,
    ::testing::Values(
        ChunkCase{"Plain", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", THttpChunkDecoder::csDone,
                  std::string::npos},
        ChunkCase{"ExtensionsAndTrailer", "5;a=b;c=\"d;e\"\r\nhello\r\n0;last\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "hello",
                  THttpChunkDecoder::csDone, std::string::npos},
        ChunkCase{"UpperCaseHexAndBareLf", "A\nabcdefghij\n0\n\n", "abcdefghij", THttpChunkDecoder::csDone,
                  std::string::npos},
        ChunkCase{"BlanksBeforeExtension", "3 \t;x\r\nabc\r\n0\r\n\r\n", "abc", THttpChunkDecoder::csDone,
                  std::string::npos},
        ChunkCase{"LargeChunks", test::ChunkCoded(kBig, 65536), kBig, THttpChunkDecoder::csDone, std::string::npos},
        // What follows the body is not taken.
        ChunkCase{"BytesAfterTheEndAreLeft", "2\r\nok\r\n0\r\n\r\nHTTP/1.1 200", "ok", THttpChunkDecoder::csDone, 12},
        ChunkCase{"CutInsideData", "a\r\nhello", "hello", THttpChunkDecoder::csData, std::string::npos},
        ChunkCase{"CutBeforeLastChunk", "5\r\nhello\r\n", "hello", THttpChunkDecoder::csSize, std::string::npos},
        ChunkCase{"CutInsideTrailer", "0\r\nX-Sum: 1\r\n", "", THttpChunkDecoder::csTrailer, std::string::npos},
        ChunkCase{"NoHexDigits", "zz\r\nhello\r\n", "", THttpChunkDecoder::csFailed, std::string::npos},
        ChunkCase{"SignedSize", "-5\r\nhello\r\n", "", THttpChunkDecoder::csFailed, std::string::npos},
        ChunkCase{"GarbageAfterSize", "5x\r\nhello\r\n", "", THttpChunkDecoder::csFailed, std::string::npos},
        ChunkCase{"DataLongerThanItsSize", "3\r\nhello\r\n0\r\n\r\n", "hel", THttpChunkDecoder::csFailed,
                  std::string::npos},
        ChunkCase{"SizeBeyondSixtyBits", "fffffffffffffffffff\r\n", "", THttpChunkDecoder::csFailed, std::string::npos},
        ChunkCase{"EndlessSizeLine", std::string(5000, '0'), "", THttpChunkDecoder::csFailed, std::string::npos}));

// Two data chunks follow, and the sink refuses after the first one.
TEST(ChunkDecoderSinkTest, SinkThatStopsEndsFeedAtOnce)
{
    THttpChunkDecoder decoder;
    const std::string coded = "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
    std::string seen;
    const size_t taken = decoder.Feed(coded.data(), coded.size(), [&](const char* d, size_t n) {
        seen.append(d, n);
        return false;
    });
    EXPECT_EQ(seen, "abc");
    // 6 is "3\r\n" plus "abc": Feed stops just after the last byte the sink saw, before that
    // chunk's CRLF, and "def" is never delivered.
    EXPECT_EQ(taken, 6u);
}

// ---------------------------------------------------------------- header values

TEST(HttpHeaderValuesTest, RetryAfter)
{
    // A fixed `now` of 12:00:00 UTC makes the date forms give exact second counts.
    const QDateTime now = QDateTime::fromString("2024-03-05T12:00:00Z", Qt::ISODate);
    const struct {
        const char* value;
        int64_t seconds;
    } cases[] = {
        {"2", 2},
        {" 120 ", 120},
        {"0", 0},
        {"Tue, 05 Mar 2024 12:00:30 GMT", 30},
        {"Tuesday, 05-Mar-24 12:01:00 GMT", 60},
        {"Tue Mar  5 12:00:10 2024", 10},
        {"Tue, 05 Mar 2024 11:00:00 GMT", 0},  // a moment in the past: at once
        {"99999999", kMaxRetryAfterSeconds},
        {"999999999999999999999999", kMaxRetryAfterSeconds},
        {"-5", -1},
        {"soon", -1},
        {"", -1},
        {"2.5", -1},
    };
    // Numbers and the three date forms give seconds from `now`, and a date in the past gives 0.
    // Values above kMaxRetryAfterSeconds are capped, even one too long for int64. -1 means
    // unusable: negative, not a number, empty, or fractional.
    for (const auto& c : cases)
        EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

TEST(HttpHeaderValuesTest, DispositionFileName)
{
    // Covers quoted names with backslash escapes, a ';' inside quotes, and a parameter name in any
    // case. filename* decodes its percent escapes in UTF-8 or ISO-8859-1. An unknown charset
    // (koi8-r) falls back to the plain filename. A missing or empty name gives "".
    const struct {
        const char* value;
        const char* name;
    } cases[] = {
        {"attachment; filename=report.pdf", "report.pdf"},
        {"attachment; filename=\"annual report.pdf\"", "annual report.pdf"},
        {"attachment; filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
        {"attachment; filename=\"a;b.txt\"; size=3", "a;b.txt"},
        {"inline; FILENAME=up.bin", "up.bin"},
        // The extended form wins, wherever it stands.
        {"attachment; filename*=UTF-8''%C3%BCber%20mich.txt; filename=\"ueber mich.txt\"", "über mich.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=utf-8'de'Gr%C3%BC%C3%9Fe.txt", "Grüße.txt"},
        {"attachment; filename*=iso-8859-1''caf%E9.txt", "café.txt"},
        {"attachment; filename*=koi8-r''x.txt; filename=plain.txt", "plain.txt"},
        // Returned as sent: making it safe is the caller's job.
        {"attachment; filename=\"../../etc/passwd\"", "../../etc/passwd"},
        {"attachment", ""},
        {"", ""},
        {"attachment; filename=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DispositionFileName(c.value), c.name) << c.value;
}

// ---------------------------------------------------------------- the client's framing

struct FramingCase {
    const char* name;
    // A factory, so each case builds its own reply when the test runs.
    std::function<HttpReply()> reply;
    // The code expected in OnRequestDone; 0 is success.
    int error;
    std::string body;
    // The expected ContentLength: -1 where the reply has no length the client keeps, as with
    // chunked replies.
    int64_t contentLength;
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpFramingTest : public ::testing::TestWithParam<FramingCase> {
protected:
    // A fresh server and recorder for each case.
    HttpTestServer server;
    HttpRecorder rec;
};

// A reply whose framing ends the body is complete even while the server
// keeps the connection open; one cut short is an error, never complete.
TEST_P(HttpFramingTest, BodyEndsWhereItsFramingSays)
{
    const FramingCase& c = GetParam();
    server.Handle("/f", c.reply());
    // Fails here, instead of hanging, if RequestDone does not come within 10 seconds.
    ASSERT_TRUE(rec.Get(server.Url("/f"), std::chrono::seconds(10)));
    EXPECT_EQ(rec.error, c.error);
    EXPECT_EQ(rec.Body(), c.body);
    EXPECT_EQ(rec.client->ContentLength, c.contentLength);
    // The client is back to httpReady after success and after an error.
    EXPECT_EQ(rec.client->State(), httpReady);
}

// With keepOpen the server stalls after the reply instead of closing. The body can then only end
// by its own framing.
HttpReply Raw(const std::string& bytes, bool keepOpen = false)
{
    HttpReply r = HttpReply::Raw(bytes);
    r.stallAfterReply = keepOpen;
    return r;
}

// A patterned body of `size` bytes, sent in chunks of `chunk` bytes and written in fragments of
// `fragment` bytes.
HttpReply Chunked(int64_t size, size_t chunk, size_t fragment)
{
    HttpReply r = HttpReply::Pattern(size, false);
    r.chunkSize = chunk;
    r.fragmentSize = fragment;
    return r;
}

// Transfer-Encoding outranks Content-Length, and then ContentLength stays -1. A 304 reports its
// Content-Length (99) but reads no body. HTTP/1.1 stops at the length. A body cut short ends in
// httperrIncompleteBody with the bytes that came.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpFramingTest,
    ::testing::Values(
        FramingCase{"ChunkedWithExtensionsAndTrailer", [] { return Chunked(100000, 4093, 0); }, 0,
                    test::PatternBytes(0, 100000), -1},
        FramingCase{"ChunkedInTinyFragments", [] { return Chunked(3000, 700, 7); }, 0, test::PatternBytes(0, 3000), -1},
        FramingCase{"ChunkedWinsOverContentLength",
                    [] {
                        // The Content-Length of 3 would cut "hello" short; chunked framing gives
                        // all 5 bytes.
                        return Raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5\r\nhello\r\n0\r\n\r\n");
                    },
                    0, "hello", -1},
        FramingCase{
            "ChunkedEndsWhileServerKeepsConnection",
            [] { return Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true); }, 0,
            "ok", -1},
        FramingCase{"ChunkedCutInsideAChunk",
                    [] { return Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhello"); },
                    httperrIncompleteBody, "hello", -1},
        FramingCase{"ChunkedWithoutLastChunk",
                    [] { return Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"); },
                    httperrIncompleteBody, "hello", -1},
        FramingCase{"ChunkedCutByAReset",
                    [] {
                        HttpReply r = Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\n");
                        // The reset comes after every byte, including the "10" size line that
                        // promises 16 more bytes. The error is the reset itself, not
                        // httperrIncompleteBody, and "hello" is kept.
                        r.dropAfter = int64_t(r.raw.size());
                        return r;
                    },
                    WSAECONNRESET, "hello", -1},
        FramingCase{"MalformedChunkSize",
                    [] { return Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"); },
                    httperrBadChunk, "", -1},
        FramingCase{"Http11LengthEndsTheBody",
                    [] { return Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true); }, 0, "hello", 5},
        FramingCase{"Http11BytesBeyondTheLengthAreNotTheBody",
                    [] { return Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"); }, 0, "hello", 5},
        FramingCase{"Http11BodyShorterThanItsLength",
                    [] { return Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"); }, httperrIncompleteBody,
                    "hello", 10},
        // HTTP/1.0 replies run to the end of the connection as they always did;
        // only a body shorter than its length is caught.
        FramingCase{"Http10RunsToTheEndOfTheConnection",
                    [] { return Raw("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"); }, 0, "helloEXTRA", 5},
        FramingCase{"Http10BodyShorterThanItsLength",
                    [] { return Raw("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello"); }, httperrIncompleteBody,
                    "hello", 10},
        FramingCase{"InterimRepliesAreSkipped",
                    [] {
                        // The 100 and 103 heads are skipped; only the 200 reply's Content-Length
                        // of 2 frames the body.
                        return Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    },
                    0, "ok", 2},
        FramingCase{"NoContentHasNoBody", [] { return Raw("HTTP/1.1 204 No Content\r\n\r\n", true); }, 0, "", -1},
        FramingCase{"NotModifiedHasNoBody",
                    [] { return Raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", true); }, 0, "", 99}));

TEST(HttpFramingServerTest, ServerThatWantsHttp11GetsIt)
{
    // Such servers answer an HTTP/1.0 request with 426.
    HttpTestServer server;
    // Anything but an HTTP/1.1 request with a Host header gets 426.
    server.Handle("/new", [](const test::HttpRequestRecord& request) {
        return request.version == "HTTP/1.1" && !request.Header("Host").empty() ? HttpReply::Ok("fine")
                                                                                : HttpReply::Status(426);
    });
    HttpRecorder rec;
    ASSERT_TRUE(rec.Get(server.Url("/new")));
    EXPECT_EQ(rec.client->StatusCode, 200);
    EXPECT_EQ(rec.Body(), "fine");
}

TEST(HttpFramingServerTest, ResponseFieldsTheEngineActsOn)
{
    HttpTestServer server;
    // 1000 patterned bytes, with the Content-Disposition and Retry-After headers added.
    HttpReply reply = HttpReply::Pattern(1000, true);
    reply.headers = {{"Content-Disposition", "attachment; filename=\"x.bin\""}, {"Retry-After", "7"}};
    server.Handle("/r", reply);
    HttpRecorder rec;
    // Asks for the body from offset 100.
    rec.client->ContentRangeBegin = "100";
    ASSERT_TRUE(rec.Get(server.Url("/r")));
    // The total is the resource's full 1000 bytes, not what is left after the offset.
    EXPECT_EQ(rec.client->ContentRangeTotal, 1000);
    EXPECT_EQ(rec.client->ContentDisposition, "attachment; filename=\"x.bin\"");
    // Both header values are kept as sent; RetryAfterSeconds and DispositionFileName parse them
    // separately.
    EXPECT_EQ(rec.client->RetryAfter, "7");
}

}  // namespace
