// kalvo-dl with mirrors of one file on the test nginx, each connection of a
// mirror limited to its own rate (tests/support/services/nginx.sh): a slow
// mirror gives its range up to fast ones, an interrupted run that had split a
// running range goes on without fetching anything twice, and the setting
// RangeTakeOver turns the splitting off.
#include "KalvoDlFixture.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/ServiceEnv.h"

#include <algorithm>

using namespace kalvo;
using namespace std::chrono_literals;

using test::LoggedRequest;
using test::ReadAccessLog;
using test::RunResult;
using test::Sha256;
using test::Trimmed;

namespace {

struct Mirror {
    std::string url, log;
};

class KalvoDlMirrorTest : public test::KalvoDlTest {
protected:
    // The mirror of the given rate ("8M", "4M", "1M", "64K"); skips without the service.
    static std::optional<Mirror> MirrorOf(const std::string& rate)
    {
        const std::string url = test::ServiceEnv(("KALVO_TEST_NGINX_MIRROR_" + rate + "_URL").c_str());
        const std::string log = test::ServiceEnv(("KALVO_TEST_NGINX_MIRROR_" + rate + "_LOG").c_str());
        if (url.empty() || log.empty())
            return std::nullopt;
        return Mirror{url, log};
    }

    // A copy of the 10 MiB test file under a name of this test's own, so that
    // requests of other tests in the shared logs never count here.
    void ServeCopy()
    {
        root_ = test::ServiceEnv("KALVO_TEST_NGINX_ROOT");
        name_ = "mirrored-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        ASSERT_TRUE(QFile::copy(QString::fromStdString(root_ + "/random-10m.bin"),
                                QString::fromStdString(root_ + "/" + name_)));
        size_ = std::stoll(ReadWholeFile(root_ + "/random-10m.bin.size"));
    }

    void TearDown() override
    {
        if (!name_.empty())
            std::remove((root_ + "/" + name_).c_str());
        KalvoDlTest::TearDown();
    }

    // One group of the mirror list: every server of `mirrors` has the file.
    void ListMirrors(const std::vector<Mirror>& mirrors)
    {
        std::string list;
        for (size_t i = 0; i < mirrors.size(); ++i)
            list += "mirror" + std::to_string(i) + ",test,1," + mirrors[i].url + "/\n";
        WriteFileAtomic(HomeDir() + "/mirrors.lst", list, 0644);
    }

    QStringList Args(const Mirror& main, int split) const
    {
        return {"--partial-dir",
                QString::fromStdString(PartialDir()),
                "-q",
                "-s",
                QString::number(split),
                "-o",
                QString::fromStdString(Output()),
                QString::fromStdString(main.url + "/" + name_)};
    }

    std::string Output() const { return OutDir() + "/" + name_; }

    // This test's requests in a mirror's log, from the `from`-th line on.
    std::vector<LoggedRequest> Requests(const Mirror& mirror, size_t from = 0) const
    {
        std::vector<LoggedRequest> mine;
        const auto all = ReadAccessLog(mirror.log);
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].path.find(name_) != std::string::npos)
                mine.push_back(all[i]);
        return mine;
    }

    static int64_t BytesSent(const std::vector<LoggedRequest>& requests)
    {
        int64_t total = 0;
        for (const LoggedRequest& r : requests)
            total += r.bytes;
        return total;
    }

    // Whether a part file that begins elsewhere than a first split of the
    // file into `split` ranges holds bytes: a running range was split.
    bool SplitOffPartHasBytes(int split) const
    {
        for (const auto& [start, length] : PartFiles())
            if (start % (size_ / split) != 0 && length > 0)
                return true;
        return false;
    }

    std::string root_, name_;
    int64_t size_ = 0;
};

#define KALVO_REQUIRE_MIRROR(var, rate)                                                                                \
    const std::optional<Mirror> var = MirrorOf(rate);                                                                  \
    if (!var) {                                                                                                        \
        if (test::InCi())                                                                                              \
            FAIL() << "the nginx mirror " << rate << " is not set up";                                                 \
        GTEST_SKIP() << "the nginx mirror " << rate << " is not set up (run the tests through scripts/test.sh)";       \
    }

TEST_F(KalvoDlMirrorTest, SlowMainAddressGivesItsRangeToFastMirrors)
{
    KALVO_REQUIRE_MIRROR(slow, "64K");
    KALVO_REQUIRE_MIRROR(fast, "8M");
    KALVO_REQUIRE_MIRROR(medium, "4M");
    ServeCopy();
    ListMirrors({*slow, *fast, *medium});
    const RunResult result = Run(Args(*slow, 4));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Sha256(Output()), Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256")));
    // The first connection, on the slow main address, had a quarter of the
    // file (2.5 MiB, 40 s at its rate); it kept far less of it.
    const int64_t slowBytes = BytesSent(Requests(*slow));
    EXPECT_GT(slowBytes, 0);
    EXPECT_LT(slowBytes, size_ / 8);
    EXPECT_FALSE(Requests(*fast).empty());
}

// The statistics of a first run know the main address as far slower than its
// mirror: in the next run the first connection keeps only what it fetches in
// half a second at that rate, instead of measuring for a second and a half.
TEST_F(KalvoDlMirrorTest, MirrorTheStatisticsKnowAsSlowGivesUpItsRangeAtOnce)
{
    KALVO_REQUIRE_MIRROR(slow, "1M");
    KALVO_REQUIRE_MIRROR(fast, "8M");
    ServeCopy();
    ListMirrors({*slow, *fast});
    const RunResult first = Run(Args(*slow, 2));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const int64_t measuring = BytesSent(Requests(*slow));
    // The runs after it, each with what the runs before it recorded: the
    // rate stays known as slow (the burst a cut range ends in is not taken
    // for the mirror's rate).
    for (const char* name : {"second.bin", "third.bin"}) {
        const size_t before = ReadAccessLog(slow->log).size();
        QStringList again = Args(*slow, 2);
        const std::string output = OutDir() + "/" + name;
        again[again.indexOf("-o") + 1] = QString::fromStdString(output);
        const RunResult next = Run(again);
        ASSERT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256")));
        const int64_t slowBytes = BytesSent(Requests(*slow, before));
        EXPECT_GT(slowBytes, 0) << "the first connection still goes to the address given";
        // Half a second at the known rate, against at least a second and a half
        // of measuring when nothing was known. nginx sends a second's worth at
        // once, so its log counts whole seconds: one against two or more.
        EXPECT_LE(slowBytes * 2, measuring) << name << ": " << slowBytes << " bytes, " << measuring << " measured";
    }
}

TEST_F(KalvoDlMirrorTest, InterruptedDuringATakeOverGoesOnWithoutFetchingTwice)
{
    KALVO_REQUIRE_MIRROR(slow, "64K");
    KALVO_REQUIRE_MIRROR(fast, "1M");
    ServeCopy();
    ListMirrors({*slow, *fast});
    const QStringList args = Args(*slow, 4);

    QProcess first;
    Launch(first, args);
    // A range was split while it ran, and the rest has bytes of its own.
    ASSERT_TRUE(test::WaitFor([&] { return SplitOffPartHasBytes(4); }, 60s)) << "no range was taken over";
    const std::map<int64_t, int64_t> onDisk = Interrupt(first);
    ASSERT_LT(Kept(onDisk), size_);

    const size_t slowFrom = ReadAccessLog(slow->log).size(), fastFrom = ReadAccessLog(fast->log).size();
    const RunResult second = Run(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(Sha256(Output()), Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256")));

    // No request of the second run starts inside bytes the first run kept.
    std::vector<LoggedRequest> requests = Requests(*slow, slowFrom);
    for (const LoggedRequest& r : Requests(*fast, fastFrom))
        requests.push_back(r);
    ASSERT_FALSE(requests.empty());
    ExpectNothingFetchedTwice(requests, onDisk);
}

TEST_F(KalvoDlMirrorTest, WithoutTakeOverNoRunningRangeIsSplit)
{
    KALVO_REQUIRE_MIRROR(slower, "1M");
    KALVO_REQUIRE_MIRROR(fast, "8M");
    ServeCopy();
    ListMirrors({*slower, *fast});
    WriteBool(section::Options, key::RangeTakeOver, false);
    const RunResult result = Run(Args(*slower, 2));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Sha256(Output()), Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256")));
    // Two ranges, each fetched whole by one request (which mirror served the
    // second one depends on the pings); the first from the main address.
    std::vector<LoggedRequest> requests = Requests(*slower);
    ASSERT_FALSE(requests.empty()) << "the main address served the first range";
    for (const LoggedRequest& request : Requests(*fast))
        requests.push_back(request);
    ASSERT_EQ(requests.size(), 2u);
    for (const LoggedRequest& request : requests)
        EXPECT_GE(request.bytes, size_ / 2 - 1) << request.range;
}

// The main address fails before it told the size (nothing listens there, or
// the server has no such file): the mirror, from the mirror list or given
// with --mirror, tells the size and serves the file.
TEST_F(KalvoDlMirrorTest, FailingMainAddressFallsBackToTheMirror)
{
    KALVO_REQUIRE_MIRROR(good, "8M");
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    ServeCopy();
    for (const bool listed : {true, false}) {
        for (const Mirror& main : {Mirror{"http://127.0.0.1:1", ""}, Mirror{nginx + "/no-such-folder", ""}}) {
            SCOPED_TRACE(main.url + (listed ? " (mirror list)" : " (--mirror)"));
            ListMirrors(listed ? std::vector<Mirror>{main, *good} : std::vector<Mirror>{});
            std::remove(Output().c_str());
            QStringList args = Args(main, 4);
            if (!listed)
                args = QStringList{"--mirror", QString::fromStdString(good->url + "/" + name_)} + args;
            const RunResult result = Run(args);
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(Sha256(Output()), Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256")));
        }
    }
}

// The main address serves another content of the same size: the joined file
// fails the checksum given, with its own text, and is never taken as done.
TEST_F(KalvoDlMirrorTest, MirrorWithOtherContentFailsTheChecksum)
{
    KALVO_REQUIRE_MIRROR(good, "8M");
    KALVO_REQUIRE_SERVICE(otherUrl, "KALVO_TEST_NGINX_OTHER_URL");
    KALVO_REQUIRE_SERVICE(otherRoot, "KALVO_TEST_NGINX_OTHER_ROOT");
    ServeCopy();
    const std::string sha256 = Trimmed(ReadWholeFile(root_ + "/random-10m.bin.sha256"));
    std::string other = ReadWholeFile(root_ + "/" + name_);
    std::reverse(other.begin(), other.end());
    WriteFileAtomic(otherRoot + "/" + name_, other, 0644);
    const QStringList checksum{"--checksum", QString::fromStdString("sha256=" + sha256)};

    const Mirror bad{otherUrl, ""};
    ListMirrors({bad, *good});
    const RunResult mixed = Run(checksum + Args(bad, 4));
    std::remove((otherRoot + "/" + name_).c_str());
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err;
    EXPECT_NE(mixed.err.find("Checksum mismatch"), std::string::npos) << mixed.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Output())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Output() + ".checksum-mismatch")));

    // The right content with the same checksum is done.
    ListMirrors({*good});
    const RunResult right = Run(checksum + Args(*good, 4));
    EXPECT_EQ(right.exitCode, 0) << right.err;
    EXPECT_EQ(Sha256(Output()), sha256);
}

}  // namespace
