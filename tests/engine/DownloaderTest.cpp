// The download job against the scriptable HTTP server: splitting, completion,
// merging, mirrors that fail, time-outs, sizes that do not fit.
#include "engine/Downloader.h"

#include "DownloaderTestSupport.h"
#include "core/AtomicFile.h"
#include "engine/PartDownloader.h"
#include "engine/ServerStats.h"
#include "engine/SiteManager.h"
#include "net/NameLookup.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/HttpTestServer.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>

#include <csignal>
#include <sys/resource.h>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

// The text of a local mirror list with one group: a server for each prefix, in this order.
std::string MirrorList(const std::vector<std::string>& prefixes)
{
    std::string list;
    for (size_t i = 0; i < prefixes.size(); ++i)
        list += "Server" + std::to_string(i) + ",Text,5," + prefixes[i] + "\r\n";
    return list;
}

class DownloaderTest : public test::DownloaderFixture {
protected:
    void SetUp() override
    {
        test::DownloaderFixture::SetUp();
        // The ranges as the job splits them: a take-over of a running range
        // (tested on its own) adds requests whenever one connection is late,
        // as on a loaded machine.
        WriteBool(section::Options, key::RangeTakeOver, false);
    }

    // The Range headers the server saw for `path`, in arrival order.
    std::vector<std::string> RangesSeen(const test::HttpTestServer& srv, const std::string& path) const
    {
        std::vector<std::string> ranges;
        for (const auto& r : srv.Requests())
            if (r.target == path)
                ranges.push_back(r.Header("Range"));
        return ranges;
    }
    std::set<std::string> Sorted(const std::vector<std::string>& v) const { return {v.begin(), v.end()}; }
    std::set<std::string> SplitRangeHeaders(int64_t size, int32_t parts) const
    {
        std::set<std::string> expected;
        for (const TByteRange& r : SplitRanges(size, 0, parts))
            expected.insert("bytes=" + std::to_string(r.StartByte) + "-");
        return expected;
    }

    test::HttpTestServer server;
};

TEST_F(DownloaderTest, SplitsIntoRangesAndCompletesByteIdentical)
{
    const int64_t size = 1000003;
    test::HttpReply reply = test::HttpReply::Pattern(size);
    reply.fragmentSize = 16384;
    reply.fragmentDelayMs = 5;
    server.Handle("/file.bin", reply);
    NewRecord(server.Url("/file.bin"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 0) << job.LastError;
    EXPECT_EQ(events.allDone, 1);
    EXPECT_EQ(events.start, 1);
    EXPECT_EQ(events.fileSize, 1);
    EXPECT_EQ(events.resume, 1);
    EXPECT_EQ(record->ImageIndex, ImageDone);
    EXPECT_EQ(record->FileSize, size);
    // A range may have run on into a neighbour that had not started yet.
    EXPECT_EQ(record->NumOfParts, job.Slots.Count());
    EXPECT_GE(record->saves, 1);
    EXPECT_EQ(job.Resume, ResumeYes);
    EXPECT_EQ(job.ResumeText, TextYes);
    EXPECT_TRUE(job.AllPartsDone());
    EXPECT_EQ(Sorted(RangesSeen(server, "/file.bin")), SplitRangeHeaders(size, 4));
    EXPECT_EQ(RangesSeen(server, "/file.bin").size(), 4u);
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
    EXPECT_EQ(job.TransferCount(), size);
    // The part files are named after their first byte.
    for (const auto& slot : job.Slots.Slots)
        EXPECT_EQ(slot->FileName, PartFileName(Stem(), slot->StartByte));
    EXPECT_TRUE(std::find(events.statuses.begin(), events.statuses.end(), StatusDownloading) != events.statuses.end());
}

struct SplitSizeCase {
    const char* name;
    int64_t size;
    int32_t minimumRange;  // bytes
    size_t requests;
};

class SplitThresholdTest : public DownloaderTest, public ::testing::WithParamInterface<SplitSizeCase> {};

// Four ranges are wanted; the smallest split size and the minimum range size
// cut them down. One request is one connection (a range never opened asks nothing).
TEST_P(SplitThresholdTest, SplitsOnlyAboveTheSmallestSplitSizeIntoRangesOfTheMinimumSize)
{
    const SplitSizeCase& c = GetParam();
    SetMinimumRangeSize(c.minimumRange);
    // Trickled, so that every range has begun before the first one ends.
    test::HttpReply reply = test::HttpReply::Pattern(c.size);
    reply.fragmentSize = 4096;
    reply.fragmentDelayMs = 20;
    server.Handle("/f", reply);
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(job.Slots.Count(), int(c.requests));
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, c.size)));
    // A file kept whole stores no part count: its record is not saved by the job.
    if (c.requests == 1) {
        EXPECT_EQ(record->saves, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplitThresholdTest,
                         ::testing::Values(SplitSizeCase{"exactly_100KiB", 102400, 16384, 1},
                                           SplitSizeCase{"one_byte_more", 102401, 16384, 4},
                                           SplitSizeCase{"small", 5000, 16384, 1},
                                           // Above the smallest split size, below two minimum ranges.
                                           SplitSizeCase{"below_two_minimum_ranges", 131071, 65536, 1},
                                           SplitSizeCase{"two_minimum_ranges", 131072, 65536, 2},
                                           SplitSizeCase{"three_minimum_ranges_less_one", 196607, 65536, 2},
                                           SplitSizeCase{"four_minimum_ranges", 262144, 65536, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReferrerCase {
    const char* name;
    std::string referrer;  // the record's
    std::string sent;      // the Referer header of every request; empty: none
};

class ReferrerTest : public DownloaderTest, public ::testing::WithParamInterface<ReferrerCase> {};

// Every request of every range sends the page the address was found on, as a
// browser would send it.
TEST_P(ReferrerTest, EveryRequestSendsTheRecordsReferrer)
{
    const ReferrerCase& c = GetParam();
    const int64_t size = 262144;
    test::HttpReply reply = test::HttpReply::Pattern(size);
    reply.fragmentSize = 4096;
    reply.fragmentDelayMs = 5;
    server.Handle("/f", reply);
    NewRecord(server.Url("/f")).Referrer = c.referrer;
    StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ExpectWholePatternFile(size);
    ASSERT_FALSE(server.Requests().empty());
    for (const auto& request : server.Requests()) {
        EXPECT_EQ(c.sent, request.Header("Referer")) << request.target;
        EXPECT_EQ(!c.sent.empty(), request.HasHeader("Referer")) << request.target;
        EXPECT_FALSE(request.HasHeader("X")) << "a header line was injected";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ReferrerTest,
    ::testing::Values(ReferrerCase{"None", "", ""},
                      ReferrerCase{"Page", "http://example.org/list?p=2", "http://example.org/list?p=2"},
                      ReferrerCase{"FragmentLeftOut", "http://example.org/list#files", "http://example.org/list"},
                      // A secure page's address is not given away over plain HTTP.
                      ReferrerCase{"SecurePageToPlainServer", "https://example.org/list", ""},
                      ReferrerCase{"NoWebAddress", "javascript:alert(1)", ""},
                      ReferrerCase{"LineBreakWouldInjectAHeader", "http://example.org/\r\nX: y", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefererForTest, SecurePageToSecureServerIsSent)
{
    EXPECT_EQ("https://example.org/list",
              RefererFor("https://example.org/list#a", TUrl("https://cdn.example.net/f.iso")));
    EXPECT_EQ("HTTP://example.org/", RefererFor("HTTP://example.org/", TUrl("http://example.org/f.iso")));
}

// Two downloads from one host by name, at once: one name lookup serves both
// (the ping of each mirror resolves on its own and is not counted).
TEST_F(DownloaderTest, TwoDownloadsFromOneHostMakeOneNameLookup)
{
    const int64_t size = 50000;
    server.Handle("/a", test::HttpReply::Pattern(size));
    server.Handle("/b", test::HttpReply::Pattern(size));
    ForgetNameAnswers();
    const int64_t before = NameLookupsMade();
    const std::string base = "http://localhost:" + std::to_string(server.Port());
    std::vector<std::unique_ptr<test::TestRecord>> records;
    std::vector<std::unique_ptr<TDownloader>> jobs;
    std::vector<test::JobEvents> events(2);
    for (const char* name : {"a", "b"}) {
        auto& added = records.emplace_back(std::make_unique<test::TestRecord>());
        added->Url = std::make_unique<TUrl>(base + "/" + name);
        added->TempFileName = PathOf(std::string("STEM") + name);
        added->LocalFileName = PathOf(std::string("final-") + name);
        jobs.push_back(std::make_unique<TDownloader>(added.get(), 1, false, true, true, true));
        test::WireEvents(*jobs.back(), events[jobs.size() - 1]);
        jobs.back()->StartDownload();
    }
    ASSERT_TRUE(test::WaitFor([&] { return events[0].allDone + events[1].allDone == 2; }, 60s))
        << jobs[0]->LastError << jobs[1]->LastError;
    EXPECT_EQ(NameLookupsMade() - before, 1);
    for (const char* name : {"a", "b"})
        EXPECT_TRUE(
            test::SameBytes(test::JoinedParts(PathOf(std::string("STEM") + name)), test::PatternBytes(0, size)));
    jobs.clear();
}

TEST_F(DownloaderTest, ServerWithoutRangesKeepsOneSlot)
{
    const int64_t size = 300000;
    server.Handle("/f", test::HttpReply::Pattern(size, false));
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_EQ(job.Resume, ResumeNo);
    EXPECT_EQ(job.ResumeText, TextNo);
    EXPECT_EQ(events.resume, 1);
    EXPECT_EQ(job.Slots.Count(), 1);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
}

TEST_F(DownloaderTest, EmptyRemoteFileFinishesWithAnEmptyPart)
{
    server.Handle("/empty", test::HttpReply::Ok(""));
    NewRecord(server.Url("/empty"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 0) << job.LastError;
    EXPECT_EQ(events.allDone, 1);
    EXPECT_EQ(record->ImageIndex, ImageDone);
    EXPECT_TRUE(job.AllPartsDone());
    ASSERT_TRUE(QFile::exists(QString::fromStdString(Stem() + ".0")));
    EXPECT_EQ(QFile(QString::fromStdString(Stem() + ".0")).size(), 0);
    // The connection is gone and nothing else happens.
    test::RunEventsFor(200ms);
    EXPECT_EQ(events.error, 0);
    EXPECT_EQ(events.allDone, 1);
}

TEST_F(DownloaderTest, FirstConnectionFailureEndsTheJob)
{
    server.Handle("/missing", test::HttpReply::Status(404, "<html>no</html>"));
    NewRecord(server.Url("/missing"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(job.LastError, StatusFileNotFound);
    EXPECT_EQ(record->Status(), StatusFileNotFound);
    EXPECT_EQ(record->ImageIndex, ImageError);
}

// The main address fails before it told the size: the mirror from the local
// mirror list tells it instead, and the whole file comes from there.
TEST_F(DownloaderTest, MainAddressFailingBeforeTheSizeFallsBackToAMirror)
{
    const int64_t size = 300000;
    struct Case {
        const char* what;
        std::function<void(test::HttpTestServer&)> setUp;
    };
    const Case cases[] = {
        {"404", [](test::HttpTestServer& s) { s.Handle("/pub/file.bin", test::HttpReply::Status(404, "no")); }},
        {"500", [](test::HttpTestServer& s) { s.Handle("/pub/file.bin", test::HttpReply::Status(500, "down")); }},
        {"connection dropped",
         [](test::HttpTestServer& s) {
             test::HttpReply r = test::HttpReply::Pattern(300000);
             r.dropAfter = 0;
             s.Handle("/pub/file.bin", r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::HttpTestServer main, mirror;
        c.setUp(main);
        mirror.Handle("/pub/file.bin", test::HttpReply::Pattern(size));
        WriteFile("home/mirrors.lst", MirrorList({main.Url("/pub/"), mirror.Url("/pub/")}));
        NewRecord(main.Url("/pub/file.bin"));
        StartJob(4, true);
        ASSERT_TRUE(RunToEnd());
        ExpectWholePatternFile(size);
        EXPECT_EQ(record->FileSize, size);
        EXPECT_GE(main.RequestCount(), 1u);
        EXPECT_GE(mirror.RequestCount(), 1u);
        job.reset();
        for (const TPartFileInfo& part : FindPartFiles(Stem()))
            std::filesystem::remove(part.FileName);
    }
}

// A mirror that fails once is not dropped for the download: with nothing else
// left (the main address refuses the file), it is tried again after its
// back-off and serves the file.
TEST_F(DownloaderTest, MirrorThatFailedOnceIsTriedAgainAfterABackOff)
{
    const int64_t size = 200000;
    test::HttpTestServer mirror;
    server.Handle("/pub/file.bin", test::HttpReply::Status(404, "no"));
    std::atomic<int> requests{0};
    mirror.Handle("/pub/file.bin", [&](const test::HttpRequestRecord&) {
        return ++requests == 1 ? test::HttpReply::Status(500, "busy") : test::HttpReply::Pattern(size);
    });
    WriteFile("home/mirrors.lst", MirrorList({server.Url("/pub/"), mirror.Url("/pub/")}));
    NewRecord(server.Url("/pub/file.bin"));
    StartJob(2, true);
    ASSERT_TRUE(RunToEnd());
    ExpectWholePatternFile(size);
    EXPECT_GE(requests.load(), 2);
}

// A mirror that refuses the file for good is not tried again: with the main
// address refusing too, the download ends at once.
TEST_F(DownloaderTest, MirrorThatRefusedForGoodIsNotTriedAgain)
{
    test::HttpTestServer mirror;
    server.Handle("/pub/file.bin", test::HttpReply::Status(404, "no"));
    mirror.Handle("/pub/file.bin", test::HttpReply::Status(410, "gone"));
    WriteFile("home/mirrors.lst", MirrorList({server.Url("/pub/"), mirror.Url("/pub/")}));
    NewRecord(server.Url("/pub/file.bin"));
    TDownloader& job = StartJob(2, true);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 1);
    EXPECT_TRUE(job.PermanentFailure);
    EXPECT_EQ(mirror.RequestCount(), 1u);
}

// The main server breaks every connection after 40000 bytes; the mirror from
// the local mirror list serves the file whole. Every range that began on the
// main server moves to the mirror, which resumes it where it broke off.
TEST_F(DownloaderTest, RangesMoveFromAFailingMirror)
{
    const int64_t size = 600000;
    test::HttpTestServer mirror;
    server.Handle("/pub/file.bin", [](const test::HttpRequestRecord&) {
        test::HttpReply r = test::HttpReply::Pattern(600000);
        r.dropAfter = 40000;
        return r;
    });
    mirror.Handle("/pub/file.bin", test::HttpReply::Pattern(size));
    WriteFile("home/mirrors.lst", MirrorList({server.Url("/pub/"), mirror.Url("/pub/")}));
    NewRecord(server.Url("/pub/file.bin"));
    TDownloader& job = StartJob(4, true);
    ASSERT_EQ(job.Mirrors.Count(), 2);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 0) << job.LastError;
    EXPECT_EQ(events.allDone, 1);
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
    EXPECT_NE(job.Mirrors.GetMirror(server.Url("/pub/file.bin"))->ErrorState, TFileMirrorError::fmeNone);
    EXPECT_EQ(job.Mirrors.GetMirror(mirror.Url("/pub/file.bin"))->ErrorState, TFileMirrorError::fmeNone);
    EXPECT_GE(mirror.RequestCount(), 1u);
    EXPECT_TRUE(job.Slots.GetSlot(0)->HadError);
}

TEST_F(DownloaderTest, MirrorListEntryForTheMainAddressIsNotASecondMirror)
{
    server.Handle("/pub/a.bin", test::HttpReply::Pattern(1000));
    WriteFile("home/mirrors.lst",
              "Here,Main,5," + server.Url("/pub/") + "\r\nElse,Other,5,http://127.0.0.2:1/pub/\r\n");
    NewRecord(server.Url("/pub/a.bin"));
    TDownloader& job = StartJob(4, true);
    ASSERT_EQ(job.Mirrors.Count(), 2);
    EXPECT_NE(job.Mirrors.GetMirror(server.Url("/pub/a.bin")), nullptr);
    EXPECT_NE(job.Mirrors.GetMirror("http://127.0.0.2:1/pub/a.bin"), nullptr);
    EXPECT_EQ(job.Slots.GetSlot(0)->Mirror, job.Mirrors.GetMirror(server.Url("/pub/a.bin")));
    job.Abort();
}

// With a speed recorded for every mirror, the next range goes to the one
// that serves a further connection soonest, whatever the ping order.
TEST_F(DownloaderTest, RecordedSpeedsChooseTheMirror)
{
    server.Handle("/pub/a.bin", test::HttpReply::Pattern(1000));
    const std::string fast = "http://127.0.0.1:1/pub/", medium = "http://127.0.0.1:2/pub/";
    WriteFile("home/mirrors.lst", MirrorList({server.Url("/pub/"), medium, fast}));
    const auto entry = [](const std::string& url, int ping, int speed) {
        return ServerKey(TUrl(url)) + "\t" + std::to_string(ping) + "\t1\t" + std::to_string(speed) + "\t1\r\n";
    };
    // The medium mirror comes before the fast one, and answers pings sooner.
    // The program's one statistics store keeps the folder of its first use.
    const std::string stats = ServerStats().StatsFile;
    std::filesystem::create_directories(std::filesystem::path(stats).parent_path());
    WriteFileAtomic(
        stats, "3\r\n" + entry(server.Url("/"), 10, 1000000) + entry(fast, 20, 8000000) + entry(medium, 5, 3000000),
        0600);
    ServerStats().LoadFromFile();
    NewRecord(server.Url("/pub/a.bin"));
    TDownloader& job = StartJob(4, true);
    ASSERT_EQ(job.Mirrors.Count(), 3);
    ASSERT_LT(job.Mirrors.IndexOf(job.Mirrors.GetMirror(medium + "a.bin")),
              job.Mirrors.IndexOf(job.Mirrors.GetMirror(fast + "a.bin")));
    // Main: 2 connections at 1 MB/s; fast: 1 at 8; medium: 1 at 3.
    EXPECT_EQ(job.ChooseMirror(), job.Mirrors.GetMirror(fast + "a.bin"));
    job.Abort();
    ServerStats().Clear();
}

TEST_F(DownloaderTest, OnlyMirrorFailingMidDownloadEndsInError)
{
    server.Handle("/f", [](const test::HttpRequestRecord&) {
        test::HttpReply r = test::HttpReply::Pattern(500000);
        r.dropAfter = 30000;
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    // Let the other ranges fail too.
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllIdle(); }));
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(record->ImageIndex, ImageError);
    EXPECT_TRUE(job.LastError == StatusLostConnection || job.LastError == StatusCouldntConnect) << job.LastError;
    // What arrived stays on disk.
    for (const TPartFileInfo& part : FindPartFiles(Stem()))
        EXPECT_GT(part.Size, 0) << part.FileName;
}

// Slot 1 reaches the end of its range while slot 2's server has not answered:
// slot 2 goes, and slot 1 fetches its range too.
TEST_F(DownloaderTest, RangeMergesWithAnUnstartedNeighbour)
{
    const int64_t size = 800000;
    const auto ranges = SplitRanges(size, 0, 4);
    const std::string stalled = "bytes=" + std::to_string(ranges[2].StartByte) + "-";
    server.Handle("/f", [stalled](const test::HttpRequestRecord& rq) {
        test::HttpReply r = test::HttpReply::Pattern(800000);
        r.stall = rq.Header("Range") == stalled;
        if (rq.Header("Range") == "bytes=0-") {
            // The first range trickles, so the second one ends first.
            r.fragmentSize = 16384;
            r.fragmentDelayMs = 30;
        }
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    // On a slow machine the fourth range may not have begun either when the
    // second one reaches it; the stalled third range is always taken over.
    ASSERT_GE(events.slotDelete, 1);
    EXPECT_EQ(job.Slots.Count(), 4 - events.slotDelete);
    EXPECT_EQ(job.NumOfParts, job.Slots.Count());
    EXPECT_EQ(record->NumOfParts, job.Slots.Count());
    EXPECT_EQ(int(job.Slots.DeletedSlots.size()), events.slotDelete);
    ASSERT_TRUE(std::any_of(events.deletedSlots.begin(), events.deletedSlots.end(),
                            [&](const TPartDownloadSlot* s) { return s->StartByte == ranges[2].StartByte; }));
    EXPECT_EQ(job.Slots.GetSlot(0)->EndByte, ranges[0].EndByte);
    EXPECT_GE(job.Slots.GetSlot(1)->EndByte, ranges[2].EndByte);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PartFileName(Stem(), ranges[2].StartByte))));
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
}

struct SilenceCase {
    const char* name;
    bool afterSomeData;  // the server falls silent in the middle of the body
};

class SilentServerTest : public DownloaderTest, public ::testing::WithParamInterface<SilenceCase> {};

// A server that falls silent: the check fails the connection with "Timeout",
// and with no other mirror the job gives up with that text.
TEST_P(SilentServerTest, TimesOut)
{
    WriteInteger(section::Options, key::TimeOutTime, 300);
    const bool afterSomeData = GetParam().afterSomeData;
    server.Handle("/f", [afterSomeData](const test::HttpRequestRecord&) {
        test::HttpReply r;
        if (afterSomeData) {
            r = test::HttpReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + test::PatternBytes(0, 100));
            r.stallAfterReply = true;
        } else {
            r.stall = true;
        }
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { job.CheckSlotsForTimeOut(GetTickCount()); });
    ticker.start(50);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(job.LastError, StatusTimeout);
    EXPECT_EQ(record->Status(), StatusTimeout);
    EXPECT_EQ(record->FileSize, afterSomeData ? 5000 : 0);
    if (afterSomeData) {
        EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(Stem() + ".0"), test::PatternBytes(0, 100)));
    }
}

INSTANTIATE_TEST_SUITE_P(Silence, SilentServerTest,
                         ::testing::Values(SilenceCase{"before_the_answer", false}, SilenceCase{"in_the_body", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, TimeOutArithmeticSurvivesTheTickWrap)
{
    WriteInteger(section::Options, key::TimeOutTime, 30000);
    server.Handle("/f", [](const test::HttpRequestRecord&) {
        test::HttpReply r;
        r.stall = true;
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    TPartDownloader* part = job.Slots.GetSlot(0)->PartDownloader.get();
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->State, pdsConnecting);
    part->LastActivityTick = 0xFFFFFF00u;
    job.CheckSlotsForTimeOut(0x10u);  // 272 ms later, across the wrap
    EXPECT_EQ(part->State, pdsConnecting);
    job.CheckSlotsForTimeOut(0xFFFFFF00u);  // no time at all
    EXPECT_EQ(part->State, pdsConnecting);
    job.CheckSlotsForTimeOut(0xFFFFFF00u + 30001u);
    EXPECT_EQ(part->State, pdsError);
    EXPECT_EQ(part->ErrorText, StatusTimeout);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeConnectionLost);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(job.LastError, StatusTimeout);
}

// A size beyond 4 GiB: the ranges and the Range headers are 64-bit. The body
// trickles, so the test ends long before the file would be there.
TEST_F(DownloaderTest, SizeBeyondFourGibibytesSplitsWith64BitRanges)
{
    const int64_t size = 5LL * 1024 * 1024 * 1024 + 7;
    server.Handle("/huge", [size](const test::HttpRequestRecord&) {
        test::HttpReply r = test::HttpReply::Pattern(size);
        r.fragmentSize = 4096;
        r.fragmentDelayMs = 20;
        return r;
    });
    NewRecord(server.Url("/huge"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(test::WaitFor([&] { return server.RequestCount() >= 4; }));
    EXPECT_EQ(record->FileSize, size);
    EXPECT_EQ(Sorted(RangesSeen(server, "/huge")), SplitRangeHeaders(size, 4));
    const auto ranges = SplitRanges(size, 0, 4);
    ASSERT_EQ(job.Slots.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(job.Slots.GetSlot(i)->StartByte, ranges[size_t(i)].StartByte);
        EXPECT_EQ(job.Slots.GetSlot(i)->EndByte, ranges[size_t(i)].EndByte);
    }
    EXPECT_EQ(job.Slots.GetSlot(3)->FileName, Stem() + "." + std::to_string(ranges[3].StartByte));
    job.Abort();
    EXPECT_EQ(events.abort, 1);
    ASSERT_TRUE(test::WaitFor([&] { return FindPartFiles(Stem()).empty(); }));
}

// A download split in an earlier session whose file has since changed size on
// the server: "Filesize mismatch", and the part files keep their bytes.
TEST_F(DownloaderTest, FileChangedBetweenSessionsIsAMismatch)
{
    const int64_t oldSize = 400000;
    server.Handle("/f", test::HttpReply::Pattern(450000));
    WriteFile("STEMSTEM.0", test::PatternBytes(0, 200000));
    WriteFile("STEMSTEM.200000", test::PatternBytes(200000, 1000));
    NewRecord(server.Url("/f"));
    record->FileSize = oldSize;
    record->NumOfParts = 2;
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllIdle(); }));
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(job.LastError, StatusFilesizeMismatch);
    EXPECT_EQ(QFile(QString::fromStdString(Stem() + ".0")).size(), 200000);
    EXPECT_EQ(QFile(QString::fromStdString(Stem() + ".200000")).size(), 1000);
}

// The first connection of a download that was never split has no range end;
// a server that sends more than the size it stated must not leave a longer
// file that passes for the download.
TEST_F(DownloaderTest, ServerSendingMoreThanItStatedIsNoCompleteFile)
{
    std::string raw = "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + test::PatternBytes(0, 7000);
    server.Handle("/f", test::HttpReply::Raw(raw));
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(job.LastError, StatusFilesizeMismatch);
    EXPECT_EQ(record->ImageIndex, ImageError);
    EXPECT_FALSE(job.AllPartsDone());
    // Nothing is cut or deleted: what arrived stays for the user to judge.
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(Stem() + ".0"), test::PatternBytes(0, 7000)));
}

// Files of this process cannot grow past a limit while it lives: writes beyond
// it fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
};

// The disk refuses more bytes in the middle of every range: the download ends
// in an error with a clear text, nothing is reported complete, and every byte
// that was written stays on disk.
TEST_F(DownloaderTest, WriteFailureEndsInAnErrorAndKeepsTheWrittenBytes)
{
    const int64_t size = 1000000, limit = 150000;
    server.Handle("/f", test::HttpReply::Pattern(size));
    NewRecord(server.Url("/f"));
    {
        FileSizeLimit full(limit);
        TDownloader& job = StartJob(4);
        ASSERT_TRUE(RunToEnd());
        ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllIdle(); }));
    }
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(record->ImageIndex, ImageError);
    // The text names the part file that refused the bytes.
    EXPECT_EQ(job->LastError.rfind(TextCouldntWrite + " " + Stem() + ".", 0), 0u) << job->LastError;
    EXPECT_EQ(record->Status(), job->LastError);
    EXPECT_FALSE(job->AllPartsDone());
    const auto parts = FindPartFiles(Stem());
    ASSERT_EQ(parts.size(), 4u);
    for (const TPartFileInfo& part : parts) {
        EXPECT_GT(part.Size, 0) << part.FileName;
        EXPECT_LE(part.Size, limit) << part.FileName;
        EXPECT_TRUE(
            test::SameBytes(test::ReadFileOrEmpty(part.FileName), test::PatternBytes(part.StartByte, part.Size)))
            << part.FileName;
    }
}

// The third range breaks off once; with no other mirror it waits idle until
// another range finishes, whose connection then takes it over and completes it.
TEST_F(DownloaderTest, IdleRangeIsTakenOverByAFinishedConnection)
{
    const int64_t size = 800000;
    const auto ranges = SplitRanges(size, 0, 4);
    const std::string third = "bytes=" + std::to_string(ranges[2].StartByte) + "-";
    auto failedOnce = std::make_shared<std::atomic<bool>>(false);
    server.Handle("/f", [third, failedOnce](const test::HttpRequestRecord& rq) {
        test::HttpReply r = test::HttpReply::Pattern(800000);
        if (rq.Header("Range") == third && !failedOnce->exchange(true)) {
            r.dropAfter = 20000;
        } else {
            r.fragmentSize = 16384;
            r.fragmentDelayMs = 5;
        }
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(test::WaitFor([&] { return job.GetNextIdleSlot() != nullptr; }));
    TPartDownloadSlot* idle = job.GetNextIdleSlot();
    EXPECT_EQ(idle->StartByte, ranges[2].StartByte);
    EXPECT_TRUE(idle->HadError);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 0) << job.LastError;
    EXPECT_EQ(events.allDone, 1);
    EXPECT_EQ(idle->Status, StatusDone);
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
    // The range went on from where it broke off.
    const auto seen = RangesSeen(server, "/f");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), third), 1);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(DownloaderTest, RestartAfterGivingUpCompletes)
{
    const int64_t size = 300000;
    auto broken = std::make_shared<std::atomic<bool>>(true);
    server.Handle("/f", [broken](const test::HttpRequestRecord&) {
        test::HttpReply r = test::HttpReply::Pattern(300000);
        if (*broken)
            r.dropAfter = 10000;
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllIdle(); }));
    ASSERT_EQ(events.error, 1);
    *broken = false;
    job.RestartDownload();
    EXPECT_EQ(job.RestartCount, 1);
    EXPECT_EQ(record->Status(), StatusContactingHost);
    EXPECT_EQ(record->ImageIndex, ImageContacting);
    ASSERT_TRUE(test::WaitFor([&] { return events.allDone == 1; }));
    EXPECT_EQ(job.RestartCount, 0);  // data flowed again
    EXPECT_EQ(events.error, 1);
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
}

TEST_F(DownloaderTest, AuthenticationRequestRegistersTheSlot)
{
    test::HttpReply reply = test::HttpReply::Pattern(1000);
    reply.realm = "Members";
    reply.user = "u";
    reply.password = "p";
    server.Handle("/f", reply);
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(test::WaitFor([&] { return events.auth == 1; }));
    TPartDownloadSlot* slot = job.Slots.GetSlot(0);
    EXPECT_EQ(slot->Realm, "Members");
    EXPECT_EQ(SiteManager().NextWaitingSlot(TUrl(server.Url("/f")), "Members"), slot);
    EXPECT_EQ(events.error, 0);
}

// A run of more than a second: the progress tick runs, and the finished ranges
// report their speed for the server statistics.
TEST_F(DownloaderTest, ProgressTickAndRangeSpeeds)
{
    test::HttpReply reply = test::HttpReply::Pattern(204801);
    reply.fragmentSize = 8192;
    reply.fragmentDelayMs = 100;
    server.Handle("/f", reply);
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(2);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_GE(events.update, 5);
    EXPECT_NE(job.TransferRate(), "N/A");
    ASSERT_FALSE(events.speeds.empty());
    // The server's statistics key: host and port.
    for (const auto& [server, speed] : events.speeds) {
        EXPECT_EQ(server, "127.0.0.1:" + std::to_string(this->server.Port()));
        EXPECT_GT(speed, 0);
    }
}

// A job created while the owner's limit was reached pauses once the size and
// the resume support are known, without splitting.
TEST_F(DownloaderTest, JobNotToStartNowPausesWhenTheFileIsKnown)
{
    server.Handle("/f", test::HttpReply::Pattern(500000));
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4, false, false);
    ASSERT_TRUE(test::WaitFor([&] { return events.pause >= 1; }));
    EXPECT_TRUE(job.Paused);
    EXPECT_EQ(record->FileSize, 500000);
    EXPECT_EQ(job.Resume, ResumeYes);
    EXPECT_EQ(job.Slots.Count(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllPaused(); }));
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The main server sends the whole file from byte 0 with ranges announced, but
// answers every later range with the whole file: the job's resume support
// turns to "No", and with no other mirror the download gives up with that text.
TEST_F(DownloaderTest, ResumeRefusedLaterTurnsResumeToNo)
{
    server.Handle("/f", [](const test::HttpRequestRecord& rq) {
        const bool first = rq.Header("Range") == "bytes=0-";
        test::HttpReply r = test::HttpReply::Pattern(400000, first);
        if (first) {
            // The first connection is slow, so the other ranges are asked for
            // (and refused) before it could reach them.
            r.fragmentSize = 8192;
            r.fragmentDelayMs = 10;
        }
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllIdle(); }));
    EXPECT_EQ(job.Resume, ResumeNo);
    EXPECT_EQ(job.ResumeText, TextNo);
    EXPECT_EQ(events.resume, 2);  // first "Yes", then "No"
    // The refused ranges have no other mirror to go to: the job fails, unless
    // the first connection ran on through them before their failures were
    // reported. Which comes first depends on timing; never both, and a
    // finished file is whole.
    EXPECT_EQ(events.error + events.allDone, 1);
    if (events.error == 1)
        EXPECT_EQ(job.LastError, StatusResumeNotSupported);
    else
        EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, 400000)));
}

TEST_F(DownloaderTest, PauseStopsEveryConnectionAndKeepsTheParts)
{
    server.Handle("/f", [](const test::HttpRequestRecord&) {
        test::HttpReply r = test::HttpReply::Pattern(2000000);
        r.fragmentSize = 8192;
        r.fragmentDelayMs = 5;
        return r;
    });
    NewRecord(server.Url("/f"));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.Count() == 4 && job.TransferCount() > 100000; }));
    job.Pause();
    EXPECT_TRUE(job.Paused);
    EXPECT_GE(events.pause, 1);
    ASSERT_TRUE(test::WaitFor([&] { return job.Slots.AllPaused(); }));
    EXPECT_GE(events.pause, 2);  // again once every connection reported its pause
    EXPECT_EQ(FindPartFiles(Stem()).size(), 4u);
    EXPECT_EQ(events.allDone, 0);
}

// A new job built from the record and the part files of a paused one fetches
// only the bytes that are missing.
TEST_F(DownloaderTest, ContinuedJobFetchesOnlyTheMissingBytes)
{
    const int64_t size = 1200000;
    WriteFile("STEMSTEM.0", test::PatternBytes(0, 300000));            // complete
    WriteFile("STEMSTEM.300000", test::PatternBytes(300000, 123));     // partial
    WriteFile("STEMSTEM.600000", "");                                  // nothing yet
    WriteFile("STEMSTEM.900000", test::PatternBytes(900000, 300000));  // complete, last
    server.Handle("/f", test::HttpReply::Pattern(size));
    NewRecord(server.Url("/f"));
    record->FileSize = size;
    record->NumOfParts = 4;
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    // Every request begins at the first byte not on disk. The empty third
    // range may have been taken over by the second before it began.
    const std::set<std::string> seen = Sorted(RangesSeen(server, "/f"));
    EXPECT_TRUE(seen.count("bytes=300123-"));
    for (const std::string& range : seen)
        EXPECT_TRUE(range == "bytes=300123-" || range == "bytes=600000-") << range;
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
    EXPECT_EQ(job.Slots.GetSlot(0)->Status, StatusDone);
    EXPECT_EQ(job.Slots.GetSlot(0)->Mirror, nullptr);
}

// A combine that stopped part-way (a full disk) left the final file holding
// bytes 0..P-1, the part files from "." + P on, and no ".0". The continued job
// fetches only what no file holds, and a second combine ends byte-identical.
struct CombinedPrefixCase {
    const char* name;
    int64_t tailBytes;                // bytes in the last part file
    std::vector<std::string> ranges;  // Range headers the server sees
};

class ContinuedAfterCombineTest : public DownloaderTest, public ::testing::WithParamInterface<CombinedPrefixCase> {};

TEST_P(ContinuedAfterCombineTest, FetchesNothingTheFinalFileHolds)
{
    const CombinedPrefixCase& c = GetParam();
    const int64_t size = 1200000;
    server.Handle("/f", test::HttpReply::Pattern(size));
    NewRecord(server.Url("/f"));
    record->FileSize = size;
    record->NumOfParts = 3;
    WriteFile("final.bin", test::PatternBytes(0, 600000));
    WriteFile("STEMSTEM.600000", test::PatternBytes(600000, 300000));
    WriteFile("STEMSTEM.900000", test::PatternBytes(900000, c.tailBytes));
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_TRUE(job.AllPartsDone());
    EXPECT_EQ(RangesSeen(server, "/f"), c.ranges);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Stem() + ".0")));
    // The progress counts the bytes in the final file (a job done at its start runs no range).
    if (!c.ranges.empty()) {
        EXPECT_EQ(job.TransferCount(), size);
    }
    ASSERT_TRUE(Combine()) << record->Status();
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(record->LocalFileName), test::PatternBytes(0, size)));
    EXPECT_TRUE(FindPartFiles(Stem()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tails, ContinuedAfterCombineTest,
                         ::testing::Values(CombinedPrefixCase{"last_part_partial", 100, {"bytes=900100-"}},
                                           CombinedPrefixCase{"every_part_on_disk", 300000, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A range that ran past its end before the last session stopped: the surplus
// is cut off (it belongs to the next range), and the download completes.
TEST_F(DownloaderTest, ContinuedJobCutsARangeThatRanPastItsEnd)
{
    const int64_t size = 600000;
    WriteFile("STEMSTEM.0", test::PatternBytes(0, 300500));
    WriteFile("STEMSTEM.300000", test::PatternBytes(300000, 10));
    server.Handle("/f", test::HttpReply::Pattern(size));
    NewRecord(server.Url("/f"));
    record->FileSize = size;
    record->NumOfParts = 2;
    TDownloader& job = StartJob(4);
    EXPECT_EQ(QFile(QString::fromStdString(Stem() + ".0")).size(), 300000);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_EQ(RangesSeen(server, "/f"), (std::vector<std::string>{"bytes=300010-"}));
    EXPECT_TRUE(test::SameBytes(test::JoinedParts(Stem()), test::PatternBytes(0, size)));
}

// The last part holds more than the file has: the download cannot be the one
// on disk; it ends in "Filesize mismatch" without fetching or cutting anything.
TEST_F(DownloaderTest, ContinuedJobWithAnOverlongLastPartIsAMismatch)
{
    WriteFile("STEMSTEM.0", test::PatternBytes(0, 200000));
    WriteFile("STEMSTEM.200000", test::PatternBytes(200000, 250000));
    server.Handle("/f", test::HttpReply::Pattern(400000));
    NewRecord(server.Url("/f"));
    record->FileSize = 400000;
    record->NumOfParts = 2;
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.error, 1);
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(job.LastError, StatusFilesizeMismatch);
    EXPECT_EQ(job.Slots.GetSlot(1)->Status, StatusFilesizeMismatch);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(QFile(QString::fromStdString(Stem() + ".200000")).size(), 250000);
}

TEST_F(DownloaderTest, AllPartsOnDiskReportDoneAtStart)
{
    WriteFile("STEMSTEM.0", test::PatternBytes(0, 500));
    WriteFile("STEMSTEM.500", test::PatternBytes(500, 500));
    NewRecord(server.Url("/f"));
    record->FileSize = 1000;
    record->NumOfParts = 2;
    TDownloader& job = StartJob(4);
    EXPECT_EQ(events.allDone, 1);
    EXPECT_EQ(events.start, 0);
    EXPECT_EQ(record->ImageIndex, ImageDone);
    EXPECT_TRUE(job.AllPartsDone());
    test::RunEventsFor(100ms);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(DownloaderTest, AllPartsDoneFollowsTheChainOfParts)
{
    NewRecord(server.Url("/f"));
    record->NumOfParts = 2;
    record->FileSize = 1000;
    TDownloader job(record.get(), 4, false, true, false, false);
    WriteFile("STEMSTEM.0", std::string(500, 'a'));
    EXPECT_FALSE(job.AllPartsDone());
    WriteFile("STEMSTEM.500", std::string(500, 'b'));
    EXPECT_TRUE(job.AllPartsDone());
    record->FileSize = 1001;
    EXPECT_FALSE(job.AllPartsDone());
    record->FileSize = 0;
    EXPECT_FALSE(job.AllPartsDone());
}

// A size the server never stated: part files left from an earlier session do
// not make the file complete; only a connection that ran to its end does.
TEST_F(DownloaderTest, UnsizedDownloadIsDoneOnlyWhenItsConnectionEnds)
{
    const std::string body = test::PatternBytes(0, 4000);
    server.Handle("/f", test::HttpReply::Raw("HTTP/1.0 200 OK\r\n\r\n" + body));
    WriteFile("STEMSTEM.0", body.substr(0, 1000));
    NewRecord(server.Url("/f"));
    record->FileSize = -1;
    TDownloader& first = StartJob(4);
    EXPECT_EQ(events.allDone, 0);
    EXPECT_FALSE(first.AllPartsDone());
    // This server cannot go on from byte 1000.
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(first.LastError, StatusResumeNotSupported);
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(Stem() + ".0"), body.substr(0, 1000)));

    // From the start the connection runs to its end.
    this->job.reset();
    QFile::remove(QString::fromStdString(Stem() + ".0"));
    record->FileSize = -1;
    TDownloader& fresh = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(events.allDone, 1) << fresh.LastError;
    EXPECT_TRUE(fresh.AllPartsDone());
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(Stem() + ".0"), body));
}

class ChooseMirrorTest : public test::DownloaderFixture {};

TEST_F(ChooseMirrorTest, SpreadsOverTheFastMirrors)
{
    NewRecord("http://127.0.0.1:1/f");
    TDownloader job(record.get(), 4, false, true, false, false);
    // Only the mirrors of the test take part.
    job.Slots.GetSlot(0)->SetMirror(nullptr);
    job.Mirrors.Get(0)->ErrorState = TFileMirrorError::fmeCannotConnect;
    TFileMirror* a = job.Mirrors.Add(std::make_unique<TFileMirror>("http://127.0.0.10:1/f"));
    TFileMirror* b = job.Mirrors.Add(std::make_unique<TFileMirror>("http://127.0.0.11:1/f"));
    TFileMirror* c = job.Mirrors.Add(std::make_unique<TFileMirror>("http://127.0.0.12:1/f"));
    a->PingTime = 20;
    b->PingTime = 40;
    c->PingTime = 40;
    EXPECT_EQ(job.ChooseMirror(), a);
    job.Slots.GetSlot(0)->SetMirror(a);  // weight 40 is not greater than 40
    EXPECT_EQ(job.ChooseMirror(), a);
    job.Slots.NewSlot()->SetMirror(a);  // 60 > 40 <= 40: b
    EXPECT_EQ(job.ChooseMirror(), b);
    job.Slots.NewSlot()->SetMirror(b);  // 60 > 80 is false: a again
    EXPECT_EQ(job.ChooseMirror(), a);
    a->ErrorState = TFileMirrorError::fmeCannotConnect;  // never chosen again
    EXPECT_EQ(job.ChooseMirror(), c);
    b->ErrorState = c->ErrorState = TFileMirrorError::fmeFileNotFound;
    EXPECT_EQ(job.ChooseMirror(), nullptr);
}

TEST_F(ChooseMirrorTest, PingedMirrorIsResortedAndReported)
{
    NewRecord("http://127.0.0.1:1/f");
    TDownloader job(record.get(), 4, false, true, false, false);
    test::JobEvents ev;
    int reportedIndex = -1;
    test::WireEvents(job, ev);
    job.OnPingedMirror = [&](TDownloader*, TFileMirror*, int index) { reportedIndex = index; };
    TFileMirror* fast = job.Mirrors.Add(std::make_unique<TFileMirror>("http://127.0.0.2:1/f"));
    fast->PingTime = 5;
    job.PingedMirror(fast);
    EXPECT_EQ(reportedIndex, 0);
    EXPECT_EQ(job.Mirrors.Get(0), fast);
}

TEST_F(ChooseMirrorTest, CreatedJobStateAndTexts)
{
    NewRecord("http://127.0.0.1:1/f");
    TDownloader job(record.get(), 4, false, true, false, false);
    EXPECT_EQ(record->Status(), StatusContactingHost);
    EXPECT_EQ(record->ImageIndex, ImageContacting);
    EXPECT_EQ(job.Resume, ResumeUnknown);
    EXPECT_EQ(job.ResumeText, TextUnknown);
    EXPECT_EQ(job.Slots.Count(), 1);
    EXPECT_EQ(job.Slots.GetSlot(0)->FileName, Stem() + ".0");
    EXPECT_EQ(job.Slots.GetSlot(0)->PartDownloader, nullptr);  // neither start-now nor start-work
    EXPECT_EQ(job.TransferRate(), "N/A");
    EXPECT_EQ(job.TimeLeft(), "N/A");
    EXPECT_FALSE(job.UpdateTimer.isActive());
    job.StartDownload();
    EXPECT_TRUE(job.UpdateTimer.isActive());
    EXPECT_EQ(job.UpdateTimer.interval(), 100);
}

}  // namespace
