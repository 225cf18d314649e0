// The download job end to end against real servers (nginx, vsftpd): split,
// joined by the part combiner, compared byte for byte with the served file.
#include "engine/CombineParts.h"
#include "engine/Downloader.h"

#include "DownloaderTestSupport.h"
#include "support/NginxAccessLog.h"
#include "support/ServiceEnv.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using test::LoggedRequest;
using test::ReadAccessLog;

class DownloaderServiceTest : public test::DownloaderFixture {
protected:
    void SetUp() override
    {
        test::DownloaderFixture::SetUp();
        // The split as the job makes it: a take-over of a running range
        // (tested on its own) would add requests that these tests count.
        WriteBool(section::Options, key::RangeTakeOver, false);
    }

    // A copy of `size` bytes of the shared random file under a name of this
    // test in the server's root; returns the name.
    std::string ServeRandom(const std::string& root, int64_t size)
    {
        const std::string name = std::string("job-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "-" + std::to_string(QCoreApplication::applicationPid()) + ".bin";
        served_ = root + "/" + name;
        const std::string source = test::ReadFileOrEmpty(nginxRoot_ + "/random-10m.bin");
        if (size > int64_t(source.size()))
            size = int64_t(source.size());
        expected_ = source.substr(0, size_t(size));
        std::ofstream(served_, std::ios::binary) << expected_;
        fs::permissions(served_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read |
                                     fs::perms::owner_write);
        return name;
    }
    void TearDown() override
    {
        if (!served_.empty())
            fs::remove(served_);
        test::DownloaderFixture::TearDown();
    }

    std::vector<LoggedRequest> LogFor(const std::string& logPath, const std::string& target, size_t skip = 0)
    {
        std::vector<LoggedRequest> found;
        const auto all = ReadAccessLog(logPath);
        for (size_t i = skip; i < all.size(); ++i)
            if (all[i].path == target)
                found.push_back(all[i]);
        return found;
    }

    std::set<std::string> Ranges(const std::vector<LoggedRequest>& lines)
    {
        std::set<std::string> ranges;
        for (const LoggedRequest& l : lines)
            ranges.insert(l.range);
        return ranges;
    }

    std::set<std::string> SplitRangeHeaders(int64_t size, int32_t parts)
    {
        std::set<std::string> expected;
        for (const TByteRange& r : SplitRanges(size, 0, parts))
            expected.insert("bytes=" + std::to_string(r.StartByte) + "-");
        return expected;
    }

    std::string nginxRoot_ = test::ServiceEnv("KALVO_TEST_NGINX_ROOT");
    std::string served_;
    std::string expected_;
};

TEST_F(DownloaderServiceTest, NginxFileSplitIntoFourRangesArrivesByteIdentical)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(log, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string name = ServeRandom(nginxRoot_, 10 * 1024 * 1024);
    NewRecord(url + "/" + name);
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_EQ(record->FileSize, int64_t(expected_.size()));
    ASSERT_TRUE(Combine()) << record->Status();
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(record->LocalFileName), expected_));
    EXPECT_TRUE(FindPartFiles(Stem()).empty());
    // Four range requests, unless a range was taken over by its neighbour
    // before its own request went out (a very fast first range).
    const size_t merged = job.Slots.DeletedSlots.size();
    test::WaitFor([&] { return LogFor(log, "/" + name).size() == 4; }, 5s);
    const auto lines = LogFor(log, "/" + name);
    const auto split = SplitRangeHeaders(int64_t(expected_.size()), 4);
    EXPECT_LE(lines.size(), 4u);
    EXPECT_GE(lines.size(), 4u - merged);
    if (merged == 0) {
        EXPECT_EQ(Ranges(lines), split);
    }
    for (const std::string& range : Ranges(lines))
        EXPECT_TRUE(split.count(range)) << range;
    EXPECT_TRUE(Ranges(lines).count("bytes=0-"));
}

// Every connection limited to a quarter MiB per second: four ranges run side by side.
TEST_F(DownloaderServiceTest, NginxRateLimitedPerConnection)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(log, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string name = ServeRandom(nginxRoot_, 2 * 1024 * 1024);
    NewRecord(slowUrl + "/" + name);
    TDownloader& job = StartJob(4);
    // All four connections are receiving at the same moment.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            int downloading = 0;
            for (const auto& slot : job.Slots.Slots)
                downloading += slot->Status == StatusDownloading;
            return downloading == 4;
        },
        30s));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(events.allDone, 1) << job.LastError;
    ASSERT_TRUE(Combine()) << record->Status();
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(record->LocalFileName), expected_));
    ASSERT_TRUE(test::WaitFor([&] { return LogFor(log, "/slow/" + name).size() == 4; }));
    EXPECT_EQ(Ranges(LogFor(log, "/slow/" + name)), SplitRangeHeaders(int64_t(expected_.size()), 4));
}

// Paused in the middle, then continued by a new job built from the record and
// the part files: every new request begins at the first byte not on disk.
TEST_F(DownloaderServiceTest, NginxPausedDownloadContinuesWithTheMissingBytesOnly)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(log, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string name = ServeRandom(nginxRoot_, 4 * 1024 * 1024);
    const int64_t size = int64_t(expected_.size());
    NewRecord(slowUrl + "/" + name);
    TDownloader& first = StartJob(4);
    ASSERT_TRUE(test::WaitFor([&] { return first.Slots.Count() == 4 && first.TransferCount() > 1024 * 1024; }, 30s));
    first.Pause();
    ASSERT_TRUE(test::WaitFor([&] { return first.Slots.AllPaused(); }));
    EXPECT_EQ(events.allDone, 0);
    EXPECT_EQ(record->NumOfParts, 4);
    EXPECT_EQ(record->FileSize, size);
    job.reset();

    // What is on disk now, and where each range must go on.
    std::set<std::string> expectedRanges;
    int64_t kept = 0;
    const auto ranges = SplitRanges(size, 0, 4);
    for (const TByteRange& r : ranges) {
        const int64_t onDisk = QFile(QString::fromStdString(PartFileName(Stem(), r.StartByte))).size();
        kept += std::min(onDisk, r.EndByte - r.StartByte + 1);
        if (onDisk < r.EndByte - r.StartByte + 1)
            expectedRanges.insert("bytes=" + std::to_string(r.StartByte + onDisk) + "-");
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, size);
    ASSERT_TRUE(test::WaitFor([&] { return LogFor(log, "/slow/" + name).size() == 4; }));
    const size_t before = ReadAccessLog(log).size();

    TDownloader& second = StartJob(4);
    ASSERT_TRUE(RunToEnd(60s));
    ASSERT_EQ(events.allDone, 1) << second.LastError;
    ASSERT_TRUE(Combine()) << record->Status();
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(record->LocalFileName), expected_));
    ASSERT_TRUE(test::WaitFor([&] { return LogFor(log, "/slow/" + name, before).size() == expectedRanges.size(); }));
    EXPECT_EQ(Ranges(LogFor(log, "/slow/" + name, before)), expectedRanges);
}

TEST_F(DownloaderServiceTest, NginxEmptyFileGivesAnEmptyFinalFile)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    const std::string name = ServeRandom(nginxRoot_, 0);
    NewRecord(url + "/" + name);
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(events.allDone, 1) << job.LastError;
    ASSERT_TRUE(Combine()) << record->Status();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(record->LocalFileName)));
    EXPECT_EQ(QFile(QString::fromStdString(record->LocalFileName)).size(), 0);
}

TEST_F(DownloaderServiceTest, VsftpdFileSplitIntoFourRangesArrivesByteIdentical)
{
    KALVO_REQUIRE_SERVICE(ftpUrl, "KALVO_TEST_FTP_URL");
    KALVO_REQUIRE_SERVICE(ftpRoot, "KALVO_TEST_FTP_ROOT");
    KALVO_REQUIRE_SERVICE(nginxRoot, "KALVO_TEST_NGINX_ROOT");
    const std::string name = ServeRandom(ftpRoot, 3 * 1024 * 1024);
    NewRecord(ftpUrl + "/" + name);
    TDownloader& job = StartJob(4);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(events.allDone, 1) << job.LastError;
    EXPECT_EQ(job.Resume, ResumeYes);
    EXPECT_EQ(record->FileSize, int64_t(expected_.size()));
    // Split into four; a range may have run on into a neighbour that had not begun.
    EXPECT_EQ(job.Slots.Count() + int(job.Slots.DeletedSlots.size()), 4);
    EXPECT_EQ(record->NumOfParts, job.Slots.Count());
    for (const auto& slot : job.Slots.Slots)
        EXPECT_EQ(slot->FileName, PartFileName(Stem(), slot->StartByte));
    ASSERT_TRUE(Combine()) << record->Status();
    EXPECT_TRUE(test::SameBytes(test::ReadFileOrEmpty(record->LocalFileName), expected_));
}

}  // namespace
