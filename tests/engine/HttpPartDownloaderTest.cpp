// THTTPPartDownloader against the scriptable HTTP server.
#include "PartTestSupport.h"

#include "engine/SiteManager.h"
#include "support/HttpTestServer.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <gtest/gtest.h>

using namespace kalvo;
using namespace kalvo::test;

namespace {

// Fixture pairing the scriptable HTTP server with a report recorder. Part downloaders are built
// against the server, driven to their end report, and optionally pointed at a resource that
// demands credentials.
class HttpPartTest : public PartTest {
protected:
    // A part downloader for `path` on the server, its reports recorded.
    std::unique_ptr<THTTPPartDownloader> NewPart(const std::string& path, int64_t start = 0, int64_t end = 0,
                                                 const std::string& name = "part")
    {
        // The start byte is appended to the part file name, so the default name with start 0
        // writes part.0.
        auto part = std::make_unique<THTTPPartDownloader>(server.Url(path), PathOf(name), start, end, false);
        rec.Attach(*part);
        return part;
    }
    // Runs Get and waits for the end report.
    void Run(TPartDownloader& part)
    {
        // Waiting from the current report count keeps a reused part downloader from matching an
        // earlier end report.
        const size_t from = rec.reports.size();
        part.Get();
        ASSERT_TRUE(rec.WaitForEnd(from));
    }
    // Serves /file of `size` bytes only to `user` with `password`, challenging
    // in a realm named after `area` and the server's port; returns the realm.
    std::string HandleProtected(const std::string& area, const std::string& user, const std::string& password,
                                int64_t size)
    {
        // Putting the port into the realm makes the realm differ from one server instance to the
        // next.
        const std::string realm = area + " " + std::to_string(server.Port());
        HttpReply reply = HttpReply::Pattern(size, true);
        reply.realm = realm;
        reply.user = user;
        reply.password = password;
        server.Handle("/file", reply);
        return realm;
    }

    HttpTestServer server;
    PartRecorder rec;
};

TEST_F(HttpPartTest, WholeFileWithoutRangesFromOffsetZeroCompletes)
{
    const std::string body = PatternBytes(0, 100000);
    // A 200 without Accept-Ranges still completes at offset 0, but the part is marked not
    // resumable. The single request asks for bytes=0- and sends the fixed agent and accept
    // headers.
    server.Handle("/file", HttpReply::Ok(body));  // no Accept-Ranges
    auto part = NewPart("/file");
    EXPECT_EQ(part->FileName, PathOf("part.0"));
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(part->Resume, ResumeNo);
    EXPECT_EQ(part->ResumeText, "No");
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeNone);
    EXPECT_EQ(part->RemoteFileSize, 100000);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), body);
    // The first response reports in this order; nothing after the end.
    const auto states = rec.States();
    // On a first response the resume answer comes before the file size, and the end report is the
    // last report.
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[0], pdsConnected);
    EXPECT_EQ(states[1], pdsResumeKnown);
    EXPECT_EQ(states[2], pdsGotFileSize);
    EXPECT_EQ(states[3], pdsDownloading);
    EXPECT_EQ(states.back(), pdsDone);
    EXPECT_EQ(rec.EndIndex(), int(states.size()) - 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Kalvo Downloader");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
}

TEST_F(HttpPartTest, AcceptRangesBytesAtOffsetZeroMeansResumeYes)
{
    server.Handle("/file", HttpReply::Pattern(5000, true));
    auto part = NewPart("/file");
    // The server answers 206 to "bytes=0-"; a server that answers 200 with
    // Accept-Ranges is checked below.
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone);
    EXPECT_EQ(part->Resume, ResumeYes);
    EXPECT_EQ(part->ResumeText, "Yes");

    // A 200 whose Accept-Ranges names bytes, in any letter case, also gives Resume Yes.
    HttpReply ok = HttpReply::Ok(PatternBytes(0, 5000));
    ok.headers = {{"Accept-Ranges", "Bytes"}};
    server.Handle("/ok", ok);
    auto second = NewPart("/ok", 0, 0, "second");
    Run(*second);
    EXPECT_EQ(rec.Last().state, pdsDone);
    EXPECT_EQ(second->Resume, ResumeYes);
}

// The request asks for data from byte 1234 and gets a 200 with the whole file. The part fails
// rather than append the file's start after the old bytes, so its 1234 bytes stay as they were.
TEST_F(HttpPartTest, WholeFileAnswerToAResumedPartKeepsTheOldBytes)
{
    server.Handle("/file", HttpReply::Ok(PatternBytes(0, 50000)));
    const std::string old = PatternBytes(0, 1234);
    WriteFile("part.0", old);
    auto part = NewPart("/file");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeResumeNotSupported);
    EXPECT_EQ(part->ErrorText, "Resume is not supported");
    EXPECT_EQ(part->Resume, ResumeNo);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), old);
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=1234-");
}

// One refused-status case: the status line, the error text expected, and how the part should
// classify the failure.
struct RefusalCase {
    const char* name;
    int status;
    const char* reason;
    const char* errorText;
    bool permanent;      // retrying cannot mend it
    int64_t retryAfter;  // the wait asked for by a Retry-After of 5 seconds; -1: none
};

class HttpRefusalTest : public HttpPartTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal counts as file-not-found, and the 20000-byte error body never reaches the part
// file. The error text is the reason phrase, except for 404, which gives the fixed text.
TEST_P(HttpRefusalTest, ErrorPageIsCutOffThePartFile)
{
    const RefusalCase& c = GetParam();
    HttpReply reply = HttpReply::Status(c.status, std::string(20000, 'E'));
    reply.reason = c.reason;
    reply.headers = {{"Retry-After", "5"}};
    server.Handle("/file", reply);
    const std::string old = PatternBytes(0, 777);
    WriteFile("part.0", old);
    auto part = NewPart("/file");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeFileNotFound);
    EXPECT_EQ(part->ErrorText, c.errorText);
    EXPECT_EQ(part->Permanent, c.permanent);
    EXPECT_EQ(part->RetryAfter, c.retryAfter);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), old);
}

// Only 429 and 503 take the 5 seconds from Retry-After. 404, 403 and 410 are permanent, while 407
// and 500 may be retried.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpRefusalTest,
                         ::testing::Values(RefusalCase{"NotFound", 404, "Not Found", "File not found", true, -1},
                                           RefusalCase{"Forbidden", 403, "Go Away", "Go Away", true, -1},
                                           RefusalCase{"Gone", 410, "Gone", "Gone", true, -1},
                                           RefusalCase{"ProxyAuth", 407, "Who", "Who", false, -1},
                                           RefusalCase{"TooMany", 429, "Slow Down", "Slow Down", false, 5},
                                           RefusalCase{"ServerError", 500, "Broken", "Broken", false, -1},
                                           RefusalCase{"Busy", 503, "Busy", "Busy", false, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The body of the 302 is not written. The range request is repeated at the target, with the offset
// taken from the 1000 existing bytes, and Url then holds the target address.
TEST_F(HttpPartTest, RedirectWritesNothingAndAsksTheTargetForTheRange)
{
    server.Handle("/old", HttpReply::Redirect(302, "/file"));
    server.Handle("/file", HttpReply::Pattern(30000, true));
    const std::string old = PatternBytes(0, 1000);
    WriteFile("part.0", old);
    auto part = NewPart("/old");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    for (const auto& r : rec.reports)
        EXPECT_NE(r.state, pdsError);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 30000));
    EXPECT_EQ(part->Url->Url, server.Url("/file"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/old");
    EXPECT_EQ(requests[1].target, "/file");
    EXPECT_EQ(requests[1].Header("Range"), "bytes=1000-");
}

// Two addresses that redirect to each other end in fmeFileNotFound with an empty part file, so
// following redirects stops.
TEST_F(HttpPartTest, RedirectLoopEndsInAnError)
{
    server.Handle("/a", HttpReply::Redirect(302, "/b"));
    server.Handle("/b", HttpReply::Redirect(302, "/a"));
    auto part = NewPart("/a");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeFileNotFound);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), "");
}

// A 401 without a challenge ends in pdsAuthRequired with an empty realm, and the denial body is
// not written.
TEST_F(HttpPartTest, UnauthorizedWithoutChallengeGivesAnEmptyRealm)
{
    server.Handle("/file", HttpReply::Status(401, "denied"));
    auto part = NewPart("/file");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsAuthRequired);
    EXPECT_EQ(part->Realm, "");
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), "");
}

// The first run ends in pdsAuthRequired with the realm from the challenge. With a wrong password
// stored and AuthTried set, the second run sends Basic credentials and fails as a login failure
// instead of asking again. With the right password and a fresh Url, the third run completes.
TEST_F(HttpPartTest, UnauthorizedThenCredentialsThenRefusedAgain)
{
    const std::string realm = HandleProtected("Part Area", "anna", "secret", 4000);
    auto part = NewPart("/file");
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsAuthRequired);
    EXPECT_EQ(part->Realm, realm);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), "") << "the 401 page stays out of the part file";

    // What the job and the authentication window do: register, store, restart.
    SiteManager().AddWaitingSlot(*part->Url, realm, nullptr);
    SiteManager().SetCredentials(*part->Url, realm, "anna", "wrong");
    part->AuthTried = true;
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeLoginFailed);
    EXPECT_EQ(part->ErrorText, "Couldn't login");
    EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic " + Base64("anna:wrong"));

    // A restart by the slot gives the part downloader a fresh address.
    SiteManager().SetCredentials(*part->Url, realm, "anna", "secret");
    part->Url = std::make_unique<TUrl>(server.Url("/file"));
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 4000));
}

// The user and password inside the address are sent to the server and stored in the shared site
// manager for the server root and realm.
TEST_F(HttpPartTest, CredentialsInTheAddressGoToTheSiteManager)
{
    const std::string realm = HandleProtected("Address Area", "bob", "pw", 100);
    SiteManager().AddWaitingSlot(TUrl(server.Url("/")), realm, nullptr);
    auto part = std::make_unique<THTTPPartDownloader>(
        "http://bob:pw@127.0.0.1:" + std::to_string(server.Port()) + "/file", PathOf("part"), 0, 0, false);
    rec.Attach(*part);
    part->Realm = realm;
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(SiteManager().GetUser(TUrl(server.Url("/")), realm), "bob");
}

// When Settings.Sites points at a site manager of the test's own, the part takes its credentials
// from that manager and sends them as Basic authorization.
TEST_F(HttpPartTest, CredentialsComeFromTheSiteManagerHandedIn)
{
    const std::string realm = HandleProtected("Own Area", "carl", "pw", 100);
    TSiteManager sites;
    sites.AddWaitingSlot(TUrl(server.Url("/")), realm, nullptr);
    sites.SetCredentials(TUrl(server.Url("/")), realm, "carl", "pw");
    auto part = NewPart("/file");
    part->Settings.Sites = &sites;
    part->Realm = realm;
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic " + Base64("carl:pw"));
}

// ExtractRealm returns the text between the quotes after realm=, stops at the closing quote when
// more parameters follow, and gives an empty string for an empty value.
TEST(HttpPartRealm, RealmOfAChallengeLine)
{
    EXPECT_EQ(THTTPPartDownloader::ExtractRealm("Basic realm=\"Secret Area\""), "Secret Area");
    EXPECT_EQ(THTTPPartDownloader::ExtractRealm("Digest realm=\"a b\", nonce=\"x\""), "a b");
    EXPECT_EQ(THTTPPartDownloader::ExtractRealm("Basic realm=Plain"), "lain");
    EXPECT_EQ(THTTPPartDownloader::ExtractRealm("Basic"), "Basic");
    EXPECT_EQ(THTTPPartDownloader::ExtractRealm("Basic realm="), "");
}

struct DropCase {
    const char* name;
    bool reset;  // connection reset instead of an orderly close
};

class HttpDropTest : public HttpPartTest, public ::testing::WithParamInterface<DropCase> {};

// Range 0 to 99999 of a 200000-byte answer, cut off after 60000 sent bytes by a reset or by an
// orderly close. The bytes that arrived stay in the part file, and BytesDone equals the part
// file's length.
TEST_P(HttpDropTest, ConnectionLostInTheRangeKeepsTheBytes)
{
    constexpr int64_t kSize = 200000, kSent = 60000;
    if (GetParam().reset) {
        HttpReply reply = HttpReply::Pattern(kSize, true);
        reply.fragmentSize = 10000;
        reply.dropAfter = kSent;  // counts the header too
        server.Handle("/file", reply);
    } else {
        server.Handle("/file", HttpReply::Raw("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-199999/200000\r\n"
                                              "Content-Length: 200000\r\n\r\n" +
                                              PatternBytes(0, kSent)));
    }
    auto part = NewPart("/file", 0, 99999);
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    ExpectLostConnectionKeptStart(*part, kSent);
    const std::string kept = test::ReadFileOrEmpty(part->FileName);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(part->BytesDone, int64_t(kept.size()));
}

INSTANTIATE_TEST_SUITE_P(Ways, HttpDropTest,
                         ::testing::Values(DropCase{"OrderlyClose", false}, DropCase{"Reset", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpPartTest, FirstConnectionThatEndsEarlyIsNotDone)
{
    // No range end yet, but the size is known from the response.
    server.Handle("/file", HttpReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 90000\r\n\r\n" + PatternBytes(0, 30000)));
    auto part = NewPart("/file");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "Lost connection to server");
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 30000));
}

TEST_F(HttpPartTest, ServerThatSendsMoreThanTheRangeStopsAtTheRangeEnd)
{
    server.Handle("/file", HttpReply::Pattern(3 << 20, true));
    // The server would send 3 MiB. The part asks for an open-ended range from byte 1000 and stops
    // once its end byte 1999 is reached. Its first 1000 bytes are bytes 1000 to 1999 of the file.
    auto part = NewPart("/file", 1000, 1999, "part");
    EXPECT_EQ(part->FileName, PathOf("part.1000"));
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone);
    EXPECT_TRUE(rec.Saw(pdsRangeEnd));
    const std::string got = test::ReadFileOrEmpty(part->FileName);
    ASSERT_GE(got.size(), 1000u);
    EXPECT_EQ(got.substr(0, 1000), PatternBytes(1000, 1000));
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=1000-");
}

TEST_F(HttpPartTest, RangeExtendedDuringTheRangeEndReportRunsOn)
{
    HttpReply reply = HttpReply::Pattern(400000, true);
    reply.fragmentSize = 8192;
    server.Handle("/file", reply);
    auto part = NewPart("/file", 0, 9999);
    // The handler records each report itself. On pdsRangeEnd it widens EndByte to the file's last
    // byte and sets the state back to downloading, so the part keeps reading the same response up
    // to all 400000 bytes.
    part->OnChange = [&](TPartDownloader* p, TPartDownloaderState s) {
        rec.reports.push_back({s, p->ErrorKind, p->ErrorText, p->BytesDone});
        if (s == pdsRangeEnd && p->EndByte < 399999) {
            p->EndByte = 399999;  // the job merges the next range
            p->State = pdsDownloading;
        }
    };
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 400000));
}

TEST_F(HttpPartTest, RestartOnTheGrownPartFileIsNoSizeMismatch)
{
    server.Handle("/file", HttpReply::Pattern(100000, true));
    WriteFile("part.20000", PatternBytes(20000, 100));
    // The 100 existing bytes make the request start at 20100. RemoteFileSize then comes from the
    // 100000 total and not from the 79900-byte length of that answer.
    auto part = NewPart("/file", 20000, 99999);
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(part->RemoteFileSize, 100000) << "the total size, not the length of the first response";

    // The job hands the part downloader to another range of the same file.
    part->FileName = PathOf("part.50000");
    WriteFile("part.50000", PatternBytes(50000, 7000));
    part->StartByte = 50000;
    part->EndByte = 99999;
    // The restart on part.50000 with 7000 bytes asks for bytes=57000- and finds the same total, so
    // there is no size mismatch.
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("part.50000")), PatternBytes(50000, 50000));
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=57000-");
}

TEST_F(HttpPartTest, FileThatChangedOnTheServerIsASizeMismatch)
{
    server.Handle("/file", HttpReply::Pattern(100000, true));
    auto part = NewPart("/file", 0, 49999);
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsDone);
    const std::string kept = test::ReadFileOrEmpty(part->FileName);

    server.Handle("/file", HttpReply::Pattern(100001, true));
    part->FileName = PathOf("part.50000");
    part->StartByte = 50000;
    part->EndByte = 99999;
    WriteFile("part.50000", PatternBytes(50000, 10));
    const size_t from = rec.reports.size();
    // The second run sees a total of 100001 instead of 100000, fails once with fmeSizeMismatch,
    // and leaves the 10 existing bytes of part.50000 as they were.
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeSizeMismatch);
    EXPECT_EQ(part->ErrorText, "Filesize mismatch");
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("part.50000")), PatternBytes(50000, 10))
        << "nothing of the changed file is kept";
    int errors = 0;
    for (size_t i = from; i < rec.reports.size(); ++i)
        errors += rec.reports[i].state == pdsError;
    EXPECT_EQ(errors, 1) << "one failure, one report";
}

// A resumed range carries the validator the download knows for its server
// (If-Range); a reply with another one means the file was replaced, and
// nothing of it joins the bytes on disk.
struct ValidatorCase {
    const char* name;
    const char* known;     // the validator the download holds; "" = none
    const char* etag;      // the server's ETag now; "" = none sent
    const char* modified;  // the server's Last-Modified now; "" = none sent
    bool honoursIfRange;   // a mismatch gets the whole file (200), as RFC 9110 asks
    bool changed;          // the part downloader must fail with fmeFileChanged
    const char* received;  // the validator it reports
};

class HttpValidatorTest : public HttpPartTest, public ::testing::WithParamInterface<ValidatorCase> {};

// The handler answers 206 unless it honours If-Range and the header differs from its current
// validator, in which case it answers 200 with the whole file. Whichever answer comes, a validator
// that the server sends and that differs from the known one fails the part with fmeFileChanged.
TEST_P(HttpValidatorTest, ResumedRangeIsTakenOnlyFromTheSameFile)
{
    const ValidatorCase& c = GetParam();
    constexpr int64_t kSize = 20000;
    // What the server compares If-Range with: its strong ETag, else its date.
    const std::string now = std::string(c.etag).rfind("\"", 0) == 0 ? c.etag : c.modified;
    server.Handle("/file", [&](const test::HttpRequestRecord& request) {
        HttpReply reply = HttpReply::Pattern(kSize, true);
        const std::string ifRange = request.Header("If-Range");
        if (c.honoursIfRange && !ifRange.empty() && ifRange != now)
            reply = HttpReply::Ok(PatternBytes(0, kSize));
        if (*c.etag)
            reply.headers.emplace_back("ETag", c.etag);
        if (*c.modified)
            reply.headers.emplace_back("Last-Modified", c.modified);
        return reply;
    });
    const std::string old = PatternBytes(5000, 700);
    WriteFile("part.5000", old);
    auto part = NewPart("/file", 5000, kSize - 1, "part");
    // ValidatorFor supplies the validator known for the part's address; an empty answer means no
    // If-Range header is sent.
    part->ValidatorFor = [&](const TUrl& url) {
        EXPECT_EQ(url.Url, server.Url("/file"));
        return std::string(c.known);
    };
    Run(*part);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The 700 bytes already at offset 5000 make the request start at 5700.
    EXPECT_EQ(requests[0].Header("Range"), "bytes=5700-");
    EXPECT_EQ(requests[0].HasHeader("If-Range"), *c.known != 0);
    EXPECT_EQ(requests[0].Header("If-Range"), c.known);
    EXPECT_EQ(part->ReceivedValidator, c.received);
    if (c.changed) {
        EXPECT_EQ(rec.Last().state, pdsError);
        EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeFileChanged);
        EXPECT_EQ(part->ErrorText, "The file changed on the server");
        EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), old) << "nothing of the new file is kept";
    } else {
        EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
        EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(5000, kSize - 5000));
    }
}

// A weak ETag is not used for the comparison, so the Last-Modified date becomes the received
// validator. A server that sends no validator leaves the received validator empty, and its range
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpValidatorTest,
    ::testing::Values(ValidatorCase{"SameETag", "\"v1\"", "\"v1\"", "", true, false, "\"v1\""},
                      ValidatorCase{"OtherETagWholeFileAnswer", "\"v1\"", "\"v2\"", "", true, true, "\"v2\""},
                      ValidatorCase{"OtherETagRangeAnswerOfAServerIgnoringIfRange", "\"v1\"", "\"v2\"", "", false, true,
                                    "\"v2\""},
                      ValidatorCase{"WeakETagLeavesTheDate", "Mon, 07 Dec 2026 10:00:00 GMT", "W/\"w\"",
                                    "Mon, 07 Dec 2026 10:00:00 GMT", true, false, "Mon, 07 Dec 2026 10:00:00 GMT"},
                      ValidatorCase{"OtherDate", "Mon, 07 Dec 2026 10:00:00 GMT", "", "Tue, 08 Dec 2026 10:00:00 GMT",
                                    true, true, "Tue, 08 Dec 2026 10:00:00 GMT"},
                      ValidatorCase{"NoneKnownSendsNoIfRange", "", "\"v1\"", "", true, false, "\"v1\""},
                      ValidatorCase{"ServerWithoutValidatorsIsTrusted", "\"v1\"", "", "", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpPartTest, PartialAnswerAtAnotherOffsetIsRefused)
{
    // A server that ignores the offset asked for and answers from byte 0.
    server.Handle("/file", HttpReply::Raw("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\n"
                                          "Content-Length: 1000\r\n\r\n" +
                                          PatternBytes(0, 1000)));
    WriteFile("part.0", PatternBytes(0, 300));
    auto part = NewPart("/file");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeResumeNotSupported);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 300));
}

// Abort before Get needs no connection: a single pdsAborted report comes inside the call, and the
// part file is deleted.
TEST_F(HttpPartTest, AbortWithoutARequestReportsAtOnceAndDeletesThePartFile)
{
    WriteFile("part.0", "some bytes");
    auto part = NewPart("/file");
    part->Abort();
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.Last().state, pdsAborted);
    EXPECT_FALSE(Exists(PathOf("part.0")));
}

TEST_F(HttpPartTest, AbortAndPauseWhileDownloading)
{
    // 4 KiB fragments every 5 ms over 10 MiB keep the transfer running until Pause or Abort. The
    // paused part file holds a correct prefix, and no report follows the end report.
    HttpReply reply = HttpReply::Pattern(10 << 20, true);
    reply.fragmentSize = 4096;
    reply.fragmentDelayMs = 5;
    server.Handle("/file", reply);
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "pause");
        rec.reports.clear();
        auto part = NewPart("/file", 0, 0, abort ? "a" : "p");
        part->Get();
        ASSERT_TRUE(WaitFor([&] { return rec.Saw(pdsDownloading); }));
        abort ? part->Abort() : part->Pause();
        ASSERT_TRUE(rec.WaitForEnd());
        EXPECT_EQ(rec.Last().state, abort ? pdsAborted : pdsPaused);
        EXPECT_EQ(Exists(part->FileName), !abort);
        if (!abort) {
            const std::string kept = test::ReadFileOrEmpty(part->FileName);
            EXPECT_GT(kept.size(), 0u);
            EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
        }
        RunEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(rec.EndIndex(), int(rec.reports.size()) - 1) << "nothing after the end report";
    }
}

TEST_F(HttpPartTest, ConnectionRefusedIsCouldntConnect)
{
    // Nothing listens on port 1 of the loopback address, so the connection fails with
    // fmeCannotConnect.
    auto part = std::make_unique<THTTPPartDownloader>("http://127.0.0.1:1/file", PathOf("part"), 0, 0, false);
    rec.Attach(*part);
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeCannotConnect);
    EXPECT_EQ(part->ErrorText, "Couldn't connect to host");
}

TEST_F(HttpPartTest, PartFileThatCannotBeOpenedIsAnErrorReportedLater)
{
    // The part file's folder does not exist. Get still returns without reporting, the open failure
    // arrives later as an error, and no request reaches the server.
    auto part = std::make_unique<THTTPPartDownloader>(server.Url("/file"), PathOf("missing/part"), 0, 0, false);
    rec.Attach(*part);
    part->Get();
    EXPECT_TRUE(rec.reports.empty()) << "Get reports nothing before it returns";
    ASSERT_TRUE(rec.WaitForEnd());
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "Couldn't open " + part->FileName);
    EXPECT_EQ(server.RequestCount(), 0u);
}

// The owner destroys the part downloader inside a report of each kind.
class HttpDestroyInReportTest : public HttpPartTest, public ::testing::WithParamInterface<TPartDownloaderState> {};

TEST_P(HttpDestroyInReportTest, DestroyedInsideItsReport)
{
    HttpReply reply = HttpReply::Pattern(2 << 20, true);
    reply.fragmentSize = 65536;
    server.Handle("/file", reply);
    server.Handle("/missing", HttpReply::Status(404, "gone"));
    const TPartDownloaderState target = GetParam();
    // The 404 address drives the error case and a 99999 end byte drives the range-end case. The
    // part is destroyed on the first report of the target state, and events run on for 100 ms
    // afterwards.
    auto part = NewPart(target == pdsError ? "/missing" : "/file", 0, target == pdsRangeEnd ? 99999 : 0);
    bool destroyed = false;
    part->OnChange = [&](TPartDownloader*, TPartDownloaderState s) {
        if (s == target && !destroyed) {
            destroyed = true;
            part.reset();
        }
    };
    part->Get();
    ASSERT_TRUE(WaitFor([&] { return destroyed; }));
    RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(part, nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, HttpDestroyInReportTest,
                         ::testing::Values(pdsConnected, pdsResumeKnown, pdsGotFileSize, pdsDownloading, pdsRangeEnd,
                                           pdsDone, pdsError));

// A start byte is appended to a name without an extension, and a name that already has one is
// kept. A dot in a folder name is not an extension. A new part starts connecting, with unknown
// resume and size 0.
TEST(PartDownloaderName, StartByteIsAddedToANameWithoutExtension)
{
    THTTPPartDownloader plain("http://h/f", "/tmp/stem", 524288, 0, false);
    EXPECT_EQ(plain.FileName, "/tmp/stem.524288");
    THTTPPartDownloader dotted("http://h/f", "/tmp/stem.0", 524288, 0, false);
    EXPECT_EQ(dotted.FileName, "/tmp/stem.0");
    // A dot in a folder name is no extension.
    THTTPPartDownloader folder("http://h/f", "/tmp/a.b/stem", 7, 0, false);
    EXPECT_EQ(folder.FileName, "/tmp/a.b/stem.7");
    EXPECT_EQ(plain.State, pdsConnecting);
    EXPECT_EQ(plain.Resume, ResumeUnknown);
    EXPECT_EQ(plain.RemoteFileSize, 0);
}

TEST_F(HttpPartTest, FullDiskEndsInAnErrorAndKeepsTheBytesWritten)
{
    // The part file starts with 5000 bytes on a 64 KiB tmpfs, and the download appends until the
    // disk is full. The kept file, longer than 5000 bytes, is a correct prefix, and its length
    // matches BytesDone.
    SmallDisk disk(PathOf("small"), "64k");
    if (!disk.Ready())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    HttpReply reply = HttpReply::Pattern(1 << 20, true);
    reply.fragmentSize = 4096;
    server.Handle("/file", reply);
    const std::string path = PathOf("small/part.0");
    WriteFile("small/part.0", PatternBytes(0, 5000));
    auto part = NewPart("/file", 0, 0, "small/part.0");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "Disk full " + part->FileName);
    const std::string kept = test::ReadFileOrEmpty(path);
    EXPECT_GT(kept.size(), 5000u);
    EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
    EXPECT_EQ(part->BytesDone, int64_t(kept.size()));
}

TEST_F(HttpPartTest, ProxyFromTheSettings)
{
    // The test server plays the proxy: it sees the absolute address.
    server.HandleOthers([](const HttpRequestRecord&) { return HttpReply::Pattern(500, true); });
    WriteBool(section::Options, key::UseHTTPProxy, true);
    WriteString(section::Options, key::HTTPProxyAddress, "127.0.0.1");
    WriteString(section::Options, key::HTTPProxyPort, std::to_string(server.Port()));
    WriteString(section::Options, key::HTTPProxyUser, "pu");
    WriteString(section::Options, key::HTTPProxyPass, "pp");
    auto part =
        std::make_unique<THTTPPartDownloader>("http://files.example.invalid/dir/f.bin", PathOf("part"), 0, 0, false);
    part->Settings = ReadPartSettings();
    rec.Attach(*part);
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto request = server.Requests().at(0);
    EXPECT_EQ(request.target, "http://files.example.invalid/dir/f.bin");
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic " + Base64("pu:pp"));
}

// Exactly one report follows the time-out, the error with the Timeout text. The part file then
// holds exactly BytesDone correct bytes.
TEST_F(HttpPartTest, TimeoutSetByTheOwnerEndsInOneErrorReport)
{
    HttpReply reply = HttpReply::Pattern(1 << 20, true);
    reply.fragmentSize = 1000;
    reply.fragmentDelayMs = 20;
    server.Handle("/file", reply);
    auto part = NewPart("/file");
    part->Get();
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(pdsDownloading); }));
    const size_t from = rec.reports.size();
    // What the job's time-out check does.
    part->State = pdsError;
    part->ErrorKind = TFileMirrorError::fmeConnectionLost;
    part->ErrorText = StatusTimeout;
    part->Stop();
    ASSERT_TRUE(rec.WaitForEnd(from));
    RunEventsFor(std::chrono::milliseconds(50));
    ASSERT_EQ(rec.reports.size(), from + 1);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(rec.Last().errorText, "Timeout");
    const std::string kept = test::ReadFileOrEmpty(part->FileName);
    EXPECT_EQ(int64_t(kept.size()), part->BytesDone);
    EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
}

// The job pauses a first connection inside its resume report (a download
// started while the owner's limit was reached): nothing but the pause follows.
TEST_F(HttpPartTest, PausedInsideAReportReportsOnlyThePause)
{
    server.Handle("/file", HttpReply::Pattern(300000, true));
    WriteFile("part.0", PatternBytes(0, 10));
    auto part = NewPart("/file");
    // The handler records each report itself and pauses on pdsResumeKnown. Only pdsPaused follows,
    // so the file-size and downloading reports of a normal first response never appear.
    part->OnChange = [&](TPartDownloader* p, TPartDownloaderState s) {
        rec.reports.push_back({s, p->ErrorKind, p->ErrorText, p->BytesDone});
        if (s == pdsResumeKnown)
            p->Pause();
    };
    Run(*part);
    RunEventsFor(std::chrono::milliseconds(50));
    ASSERT_EQ(rec.reports.size(), 3u);
    EXPECT_EQ(rec.reports[0].state, pdsConnected);
    EXPECT_EQ(rec.reports[1].state, pdsResumeKnown);
    EXPECT_EQ(rec.reports[2].state, pdsPaused);
    const std::string kept = test::ReadFileOrEmpty(part->FileName);
    EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
}

}  // namespace
