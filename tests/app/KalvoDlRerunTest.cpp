// kalvo-dl run again on what an earlier run left when it was killed or
// interrupted at any moment, and two runs on one download: each state is
// built on disk from a known file, then the run is checked against nginx.
#include "KalvoDlFixture.h"
#include "core/AtomicFile.h"
#include "core/IniFile.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace kalvo;
using namespace std::chrono_literals;

using test::KalvoDlTest;
using test::RangeStart;
using test::ReadAccessLog;
using test::RunResult;
using test::Sha256;
using test::Trimmed;

namespace {

constexpr const char* kStem = "RERUNSTM";

struct LeftState {
    const char* name;
    const char* status;      // as the record file holds it
    double finalQuarters;    // bytes in the final file, in quarters; -1: none
    std::vector<int> parts;  // whole quarters on disk as part files
    size_t rangesFetched;    // distinct ranges the re-run requests
    // The record holds the size and the split (4 parts); else the first save's
    // state: size 0, never split.
    bool sizeSaved = true;
    // The final file is the whole file's single part under a second name (a
    // join by link); finalQuarters and parts are then unused.
    bool joinedByLink = false;
};

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

class KalvoDlRerunTest : public KalvoDlTest {
protected:
    // Each range left is fetched by one request: no finished connection
    // takes over part of another range (which would add a request).
    void SetUp() override
    {
        KalvoDlTest::SetUp();
        kalvo::WriteBool(kalvo::section::Options, kalvo::key::RangeTakeOver, false);
    }

    std::string Record() const { return PartialDir() + "/" + kStem; }

    // A copy of the test file under a name of this case's own, so that no
    // other test's requests count among its requests in the shared log.
    std::string CopyOfTestFile(const std::string& root, const std::string& name)
    {
        const std::string copy = "rerun-" + name + "-" + std::to_string(::getpid()) + ".bin";
        std::remove((root + "/" + copy).c_str());
        EXPECT_TRUE(
            QFile::copy(QString::fromStdString(root + "/random-10m.bin"), QString::fromStdString(root + "/" + copy)));
        return copy;
    }

    void WriteRecord(const std::string& url, const std::string& output, const std::string& status, int64_t size,
                     int parts)
    {
        const std::string text = "[Options]\nURL=" + url + "\nLocalFileName=" + output + "\nStatus=" + status +
                                 "\nFileSize=" + std::to_string(size) + "\nNumOfParts=" + std::to_string(parts) + "\n";
        WriteFileAtomic(Record() + ".dat", text, 0600);
    }

    std::vector<std::string> RecordFiles() const
    {
        std::vector<std::string> names;
        for (const QString& name : QDir(QString::fromStdString(PartialDir())).entryList({"*.dat"}, QDir::Files))
            names.push_back(name.toStdString());
        return names;
    }
};

class KalvoDlLeftStateTest : public KalvoDlRerunTest, public ::testing::WithParamInterface<LeftState> {};

// The re-run ends with the file byte-identical, fetches none of the bytes that
// were on disk, leaves no part, and keeps the one record, now done.
TEST_P(KalvoDlLeftStateTest, RerunEndsByteIdenticalWithoutFetchingWhatWasOnDisk)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    const LeftState& state = GetParam();
    const std::string copy = CopyOfTestFile(root, state.name);
    const std::string source = ReadWholeFile(root + "/" + copy);
    const int64_t size = int64_t(source.size());
    const int64_t quarter = size / 4;
    auto quarterStart = [&](double q) { return std::min(size, int64_t(q * double(quarter))); };

    const std::string output = OutDir() + "/rerun.bin";
    const std::string address = url + "/" + copy;
    WriteRecord(address, output, state.status, state.sizeSaved ? size : 0, state.sizeSaved ? 4 : -1);
    std::vector<std::pair<int64_t, int64_t>> onDisk;  // [begin, end) of bytes kept
    if (state.joinedByLink) {
        WriteFileAtomic(Record() + ".0", source, 0644);
        std::filesystem::create_hard_link(Record() + ".0", output);
        onDisk.emplace_back(0, size);
    }
    if (state.finalQuarters >= 0) {
        const int64_t end = quarterStart(state.finalQuarters);
        WriteFileAtomic(output, source.substr(0, size_t(end)), 0644);
        onDisk.emplace_back(0, end);
    }
    for (int q : state.parts) {
        const int64_t begin = quarterStart(q), end = q == 3 ? size : quarterStart(q + 1);
        WriteFileAtomic(Record() + "." + std::to_string(begin), source.substr(size_t(begin), size_t(end - begin)),
                        0644);
        onDisk.emplace_back(begin, end);
    }

    const size_t before = ReadAccessLog(accessLog).size();
    const RunResult result =
        Run(Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(address)}));
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
    EXPECT_TRUE(PartFiles().empty());
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{std::string(kStem) + ".dat"});
    EXPECT_EQ(IniFile(Record() + ".dat").ReadString("Options", "Status", ""), "Done");

    std::set<int64_t> starts;
    const auto requests = ReadAccessLog(accessLog);
    for (size_t i = before; i < requests.size(); ++i) {
        if (requests[i].path.find(copy) == std::string::npos)
            continue;
        const int64_t start = std::max<int64_t>(0, RangeStart(requests[i].range));
        starts.insert(start);
        for (const auto& [begin, end] : onDisk)
            EXPECT_FALSE(start >= begin && start < end) << "fetched again from " << start;
    }
    EXPECT_EQ(starts.size(), state.rangesFetched);
}

INSTANTIATE_TEST_SUITE_P(States, KalvoDlLeftStateTest,
                         ::testing::Values(
                             // Killed right after the join deleted its last part.
                             LeftState{"joined_parts_gone", "Combining files", 4, {}, 0},
                             // Killed while the second quarter was being appended.
                             LeftState{"part_half_appended", "Combining files", 1.5, {1, 2, 3}, 0},
                             // Killed after the second quarter was flushed into the final file, before it was deleted.
                             LeftState{"part_appended_not_deleted", "Combining files", 2, {1, 2, 3}, 0},
                             // Killed while a continued join was saved as downloading.
                             LeftState{"continued_join_saved_downloading", "Downloading", 1, {1, 2, 3}, 0},
                             // A record that knows its size and split with nothing on disk: every range is fetched.
                             LeftState{"sized_record_nothing_on_disk", "Paused", -1, {}, 4},
                             // Killed on one connection after a quarter arrived, before the size (a save
                             // that may wait) was written: the first range goes on, the rest is split.
                             LeftState{"size_not_saved_first_quarter_on_disk", "Downloading", -1, {0}, 4, false},
                             // Killed after a queued download started and fetched a quarter, before its
                             // "Downloading" (a save that may wait) was written.
                             LeftState{"started_from_the_queue_not_saved", "Queued", -1, {0}, 1},
                             // Killed after a paused download went on and completed two ranges, before
                             // its "Downloading" was written.
                             LeftState{"restarted_after_pause_not_saved", "Paused", -1, {0, 2}, 2},
                             // A single part joined by a second name, killed before "Done" was on
                             // disk: as the first save left the record, or as a later save did.
                             LeftState{"joined_by_link_saved_downloading", "Downloading", -1, {}, 0, false, true},
                             LeftState{"joined_by_link_saved_combining", "Combining files", -1, {}, 0, true, true},
                             // Killed after "Done" was on disk, before the part's name was removed.
                             LeftState{"joined_by_link_part_name_left", "Done", -1, {}, 0, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM while the parts are being joined: the join finishes and the run
// says so with 0. No server is asked: every part is on disk.
TEST_F(KalvoDlRerunTest, TerminateDuringTheJoinEndsWithZeroWhenTheJoinFinishes)
{
    const int64_t quarter = int64_t(48) << 20;
    std::string whole;
    for (int q = 0; q < 4; ++q) {
        std::string part(size_t(quarter), char('a' + q));
        part[size_t(q * 7)] = 'x';
        WriteFileAtomic(Record() + "." + std::to_string(q * quarter), part, 0644);
        whole += part;
    }
    const std::string expected = WriteFile("expected.bin", whole);
    whole.clear();
    const std::string output = OutDir() + "/joined.bin";
    const std::string address = "http://127.0.0.1:9/joined.bin";
    WriteRecord(address, output, "Paused", 4 * quarter, 4);

    QProcess run;
    Launch(run, Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(address)}));
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return run.state() == QProcess::NotRunning ||
                   test::ReadFileOrEmpty(Record() + ".dat").find("Combining files") != std::string::npos;
        },
        60s));
    if (run.state() != QProcess::NotRunning)
        ::kill(pid_t(run.processId()), SIGTERM);
    const RunResult result = Finish(run);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Sha256(output), Sha256(expected));
    EXPECT_TRUE(PartFiles().empty());
}

// A finished download run again with the same -o is not fetched again.
TEST_F(KalvoDlRerunTest, FinishedDownloadRunAgainWithTheSameOutputSaysItIsComplete)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string copy = CopyOfTestFile(root, "finished");
    const std::string output = OutDir() + "/finished.bin";
    const QStringList args =
        Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(url + "/" + copy)});
    ASSERT_EQ(Run(args).exitCode, 0);
    const size_t before = ReadAccessLog(accessLog).size();
    const RunResult again = Run(args);
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("already complete"), std::string::npos) << again.out;
    const auto requests = ReadAccessLog(accessLog);
    for (size_t i = before; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].path.find(copy), std::string::npos) << "fetched again: " << requests[i].range;
    EXPECT_EQ(RecordFiles().size(), 1u);
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
}

// The same command started twice: the second says the download is another
// process's and leaves its files alone; the first finishes.
TEST_F(KalvoDlRerunTest, SecondProcessOnOneDownloadExitsWithOneAndTheFirstFinishes)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string copy = CopyOfTestFile(root, "twice");
    const std::string output = OutDir() + "/twice.bin";
    const QStringList args =
        Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(slowUrl + "/" + copy)});
    QProcess first;
    Launch(first, args);
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() > 0 && RecordFiles().size() == 1; }, 60s));
    const std::vector<std::string> records = RecordFiles();
    const std::string recordText = ReadWholeFile(PartialDir() + "/" + records[0]);

    const RunResult second = Run(args);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("Being downloaded by another process"), std::string::npos) << second.err;
    EXPECT_EQ(RecordFiles(), records);
    EXPECT_EQ(ReadWholeFile(PartialDir() + "/" + records[0]), recordText);

    const RunResult done = Finish(first);
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
    EXPECT_TRUE(PartFiles().empty());
}

// The lock of a killed process is gone with it: the next run continues.
TEST_F(KalvoDlRerunTest, LockOfAKilledProcessDoesNotBlockTheNextRun)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string copy = CopyOfTestFile(root, "killed");
    const std::string output = OutDir() + "/killed.bin";
    const QStringList args =
        Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(slowUrl + "/" + copy)});
    QProcess first;
    Launch(first, args);
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() > 0 && RecordFiles().size() == 1; }, 60s));
    first.kill();  // SIGKILL
    first.waitForFinished();
    const std::vector<std::string> records = RecordFiles();

    const RunResult next = Run(args);
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
    EXPECT_EQ(RecordFiles(), records);
    EXPECT_TRUE(PartFiles().empty());
}

// The final file's folder is checked before anything is fetched.
TEST_F(KalvoDlRerunTest, OutputFolderThatCannotBeWrittenFailsBeforeTheFirstByteAndSaysWhy)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    struct Case {
        std::string output, reason;
    };
    std::vector<Case> cases{{WriteFile("a-file", "x") + "/out.bin", "Not a directory"}};
    if (::geteuid() != 0) {  // the superuser writes anywhere
        QDir().mkpath(QString::fromStdString(PathOf("locked")));
        ::chmod(PathOf("locked").c_str(), 0500);
        cases.push_back({PathOf("locked") + "/out.bin", "Permission denied"});
    }
    const std::string name = "folder-check-" + std::to_string(::getpid()) + ".bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const size_t before = ReadAccessLog(accessLog).size();
        const RunResult result =
            Run(Isolated({"-o", QString::fromStdString(c.output), QString::fromStdString(url + "/" + name)}));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        const auto requests = ReadAccessLog(accessLog);
        for (size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].path.find(name), std::string::npos);
    }
}

// The record holds the address with its password: only its user reads it.
TEST_F(KalvoDlRerunTest, RecordFilesAndTheFolderMadeForThemArePrivate)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    const std::string partial = PathOf("new-partial");
    const std::string address = "http://user:secret@" + url.substr(url.find("://") + 3) + "/dir/index.html";
    const RunResult result = Run({"--partial-dir", QString::fromStdString(partial), "--no-mirrors", "-o",
                                  QString::fromStdString(OutDir() + "/index.html"), QString::fromStdString(address)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ModeOf(partial), 0700u);
    const QStringList records = QDir(QString::fromStdString(partial)).entryList({"*.dat"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const std::string record = partial + "/" + records[0].toStdString();
    EXPECT_NE(ReadWholeFile(record).find("secret"), std::string::npos);
    EXPECT_EQ(ModeOf(record), 0600u);
}

// SIGKILL while one connection fetches, while the size (a save that may wait)
// may not be written yet: the next run (split into ranges now) completes the
// file byte-identical and asks for none of the bytes that were on disk.
TEST_F(KalvoDlRerunTest, KilledWhileTheSizeMayNotBeSavedResumesWithoutFetchingTwice)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string copy = CopyOfTestFile(root, "sizelate");
    const std::string output = OutDir() + "/sizelate.bin";
    const QString address = QString::fromStdString(slowUrl + "/" + copy);
    const size_t firstRun = ReadAccessLog(accessLog).size();
    QProcess first;
    Launch(first, Isolated({"-s", "1", "-o", QString::fromStdString(output), address}));
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() > 0 && RecordFiles().size() == 1; }, 60s));
    first.kill();  // SIGKILL
    first.waitForFinished();
    const std::map<int64_t, int64_t> kept = PartFiles();
    ASSERT_EQ(kept.size(), 1u);
    // nginx logs the killed run's one request when it notices the closed
    // connection; the requests after it are the next run's.
    size_t before = 0;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const auto logged = ReadAccessLog(accessLog);
            const auto first =
                std::find_if(logged.begin() + std::ptrdiff_t(std::min(firstRun, logged.size())), logged.end(),
                             [&](const test::LoggedRequest& r) { return r.path.find(copy) != std::string::npos; });
            before = size_t(first - logged.begin()) + 1;
            return first != logged.end();
        },
        10s));
    const RunResult next = Run(Isolated({"-s", "4", "-o", QString::fromStdString(output), address}));
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
    EXPECT_TRUE(PartFiles().empty());
    const auto requests = ReadAccessLog(accessLog);
    for (size_t i = before; i < requests.size(); ++i) {
        if (requests[i].path.find(copy) == std::string::npos)
            continue;
        EXPECT_GE(RangeStart(requests[i].range), kept.begin()->second) << "fetched again: " << requests[i].range;
    }
}

// SIGTERM while downloading: every record on disk holds the download's last
// state (its size and the pause), whatever saves were still waiting.
TEST_F(KalvoDlRerunTest, TerminateWritesEveryWaitingSave)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string copy = CopyOfTestFile(root, "terminated");
    QProcess run;
    Launch(run, Isolated({"-s", "1", "-o", QString::fromStdString(OutDir() + "/terminated.bin"),
                          QString::fromStdString(slowUrl + "/" + copy)}));
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() > 0 && RecordFiles().size() == 1; }, 60s));
    run.terminate();  // SIGTERM
    const RunResult result = Finish(run);
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(result.exitCode, 130) << result.err;
    const IniFile record(PartialDir() + "/" + RecordFiles()[0]);
    EXPECT_EQ(record.ReadString("Options", "Status", ""), "Paused");
    EXPECT_EQ(record.ReadInteger("Options", "FileSize", 0), 10 << 20);
}

// A download interrupted, then its file replaced on the server by one of the
// same size (another ETag) or left as it was, then run again: the run ends
// with the server's file as it is now, never a mix of the two, and an
// unchanged file is resumed without fetching what was kept.
struct ReplacedCase {
    const char* name;
    bool replaced;
};

class KalvoDlReplacedFileTest : public KalvoDlRerunTest, public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(KalvoDlReplacedFileTest, RunAgainEndsWithTheServersFileAsItIsNow)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    const ReplacedCase& c = GetParam();
    const std::string copy = CopyOfTestFile(root, c.name);
    const std::string served = root + "/" + copy;
    const std::string output = OutDir() + "/replaced.bin";
    const QStringList args =
        Isolated({"-s", "2", "-o", QString::fromStdString(output), QString::fromStdString(slowUrl + "/" + copy)});
    QProcess first;
    Launch(first, args);
    ASSERT_TRUE(test::WaitFor([&] { return PartFiles().size() == 2 && BytesInPartFiles() > (64 << 10); }, 60s));
    const std::map<int64_t, int64_t> kept = Interrupt(first);
    const IniFile record(PartialDir() + "/" + RecordFiles().at(0));
    EXPECT_NE(record.ReadString("Options", "Validators", ""), "") << "the server's ETag is kept with the record";
    // nginx logs the interrupted run's two requests when it sees them closed.
    auto requestsOfCopy = [&] {
        std::vector<test::LoggedRequest> found;
        for (const test::LoggedRequest& r : ReadAccessLog(accessLog))
            if (r.path.find(copy) != std::string::npos)
                found.push_back(r);
        return found;
    };
    ASSERT_TRUE(test::WaitFor([&] { return requestsOfCopy().size() == 2; }, 10s));

    if (c.replaced) {
        // Same size, other bytes, another modification time: another ETag.
        WriteFileAtomic(served, test::RandomBytes(10 << 20, 7), 0644);
        std::filesystem::last_write_time(served, std::filesystem::file_time_type::clock::now() - 24h);
    }
    const std::string expected = Sha256(served);
    const RunResult next = Run(args);
    std::remove(served.c_str());
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Sha256(output), expected);
    EXPECT_TRUE(PartFiles().empty());
    std::vector<test::LoggedRequest> rerun = requestsOfCopy();
    rerun.erase(rerun.begin(), rerun.begin() + 2);
    ASSERT_FALSE(rerun.empty());
    if (c.replaced) {
        EXPECT_TRUE(std::any_of(rerun.begin(), rerun.end(), [](const auto& r) {
            return r.status == 200 && RangeStart(r.range) > 0;
        })) << "a kept range is refused by its If-Range";
        EXPECT_TRUE(std::any_of(rerun.begin(), rerun.end(), [](const auto& r) { return RangeStart(r.range) == 0; }))
            << "the download started over from its first byte";
    } else {
        ExpectNothingFetchedTwice(rerun, kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KalvoDlReplacedFileTest,
                         ::testing::Values(ReplacedCase{"unchanged", false}, ReplacedCase{"replaced", true}),
                         [](const auto& info) { return std::string(info.param.name); });
