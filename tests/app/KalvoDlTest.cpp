// kalvo-dl as a whole process, against nginx and vsftpd.
#include "KalvoDlFixture.h"
#include "core/AtomicFile.h"
#include "core/IniFile.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/ServiceEnv.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <set>

using namespace kalvo;
using namespace std::chrono_literals;

using test::KalvoDlTest;
using test::LoggedRequest;
using test::ReadAccessLog;
using test::RunResult;
using test::Sha256;
using test::Trimmed;

// Runs the program with --help and then --version. Both must exit 0. The version output must be
// exactly the product line, the build's KALVO_VERSION and a newline. Only the usage line of the
// help text is checked, so the rest of that text may change.
TEST_F(KalvoDlTest, UsageAndVersion)
{
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kalvo-dl [options] URL..."), std::string::npos) << help.out;
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kalvo-dl (Kalvo Downloader) ") + KALVO_VERSION + "\n");
}

// One refused command line: the arguments passed, and a piece of text that must appear somewhere
// in standard error.
struct UsageCase {
    std::vector<const char*> args;
    // Matched as a substring, so "frobnicate" alone is enough for the unknown-option case whatever
    // wording surrounds it.
    const char* message;
};

class KalvoDlUsageTest : public KalvoDlTest, public ::testing::WithParamInterface<UsageCase> {};

// Each refused command line must exit with 2 and print nothing on standard output. Standard error
// must give its reason and the help hint. Neither a partial record nor a settings file may be
// created.
TEST_P(KalvoDlUsageTest, ExitsWithTwoAndSaysWhy)
{
    // An empty args vector gives a run with no arguments at all, which is the "no address given"
    // case.
    QStringList args;
    for (const char* arg : GetParam().args)
        args << arg;
    const RunResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'kalvo-dl --help'"), std::string::npos) << result.err;
    // Nothing was set up for a refused command line.
    EXPECT_TRUE(QDir(QString::fromStdString(PartialDir())).isEmpty());
    // The settings file must not even exist afterwards, so a refused command line may not touch
    // settings at all.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsFilePath())));
}

// Instances are named Case0 to Case3 by index, since the arguments hold characters that gtest does
// not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, KalvoDlUsageTest,
    ::testing::Values(UsageCase{{}, "kalvo-dl: no address given"},
                      UsageCase{{"gopher://example.org/file.iso"},
                                "kalvo-dl: \"gopher://example.org/file.iso\": gopher:// addresses are not supported"},
                      UsageCase{{"-s", "many", "http://example.org/file.iso"}, "--split expects a whole number"},
                      UsageCase{{"--frobnicate", "http://example.org/file.iso"}, "frobnicate"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The same nginx over http and over https (its own test CA given).
class KalvoDlSchemeTest : public KalvoDlTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Picks the environment variable that holds the base URL: the https one for the "https"
    // parameter, the plain http one otherwise.
    const char* ServiceName() const
    {
        return GetParam() == "https" ? "KALVO_TEST_NGINX_HTTPS_URL" : "KALVO_TEST_NGINX_URL";
    }
    // Takes args by value so that, for https, it can prepend --ca-certificate with the test CA
    // before the fixture's Isolated sees them. For http the arguments pass through unchanged.
    QStringList Isolated(QStringList args) const
    {
        if (GetParam() == "https")
            args = QStringList{"--ca-certificate", QString::fromStdString(test::ServiceEnv("KALVO_TEST_TLS_CA_FILE"))} +
                   args;
        return KalvoDlTest::Isolated(args);
    }
};

// Instances are named by the scheme itself, so each test appears once with the suffix /http and
// once with /https.
INSTANTIATE_TEST_SUITE_P(Schemes, KalvoDlSchemeTest, ::testing::Values("http", "https"),
                         [](const auto& info) { return info.param; });

// A file of 1.5 MiB is below two minimum ranges (1 MiB by default): one
// request fetches it whole, though four parts are wanted, and no part count is stored.
TEST_P(KalvoDlSchemeTest, FileBelowTwoMinimumRangesIsFetchedWithOneRequest)
{
    KALVO_REQUIRE_SERVICE(url, ServiceName());
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    // The scheme and process id in the name keep concurrent test processes from counting each
    // other's requests in the shared nginx log.
    const std::string name = "below-min-" + GetParam() + "-" + std::to_string(::getpid()) + ".bin";
    // 3 << 19 is 1,572,864 bytes, exactly 1.5 MiB, which is below the two 1 MiB ranges a split
    // would need.
    std::string content(size_t(3) << 19, '\0');
    // Each byte comes from its index times a constant, shifted right. The content is therefore not
    // uniform, and bytes written at a wrong offset would not compare equal.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    WriteFileAtomic(root + "/" + name, content, 0644);
    const std::string output = PathOf("out/" + name);
    // The log's length before the run lets the count below look only at lines this run added.
    const size_t before = ReadAccessLog(accessLog).size();
    const RunResult result =
        Run(Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(url + "/" + name)}));
    // The served file is removed before the asserts, so a failing assert does not leave it in the
    // server root.
    std::remove((root + "/" + name).c_str());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadWholeFile(output), content);
    const auto requests = ReadAccessLog(accessLog);
    // Counts requests added since the run began whose path contains the file name. A split into
    // parts would show here as more than one request.
    const auto asked = std::count_if(requests.begin() + std::ptrdiff_t(before), requests.end(),
                                     [&](const LoggedRequest& r) { return r.path.find(name) != std::string::npos; });
    EXPECT_EQ(asked, 1);
    // Collects the full paths of the .dat records in the partial directory.
    const std::vector<std::string> records = [&] {
        std::vector<std::string> found;
        for (const QString& n : QDir(QString::fromStdString(PartialDir())).entryList({"*.dat"}, QDir::Files))
            found.push_back(PartialDir() + "/" + n.toStdString());
        return found;
    }();
    ASSERT_EQ(records.size(), 1u);
    // The default of 0 passed to ReadInteger makes an absent key fail as well; only a stored -1
    // passes.
    EXPECT_EQ(IniFile(records[0]).ReadInteger("Options", "NumOfParts", 0), -1);
}

// The queue's next file from the same server goes over a connection a
// finished one kept open: six small files two at a time use two connections.
TEST_P(KalvoDlSchemeTest, SmallFilesOfAQueueShareTheirConnections)
{
    KALVO_REQUIRE_SERVICE(url, ServiceName());
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    // The scheme and pid in the prefix keep these six files apart from other tests' files in the
    // shared root and log.
    const std::string prefix = "queue-" + GetParam() + "-" + std::to_string(::getpid()) + "-";
    // -j 2 lets two downloads run at once. The six addresses are appended in the loop below.
    QStringList args = Isolated({"-j", "2", "-d", QString::fromStdString(OutDir())});
    std::vector<std::string> contents;
    for (int i = 0; i < 6; ++i) {
        // Each file is 100 KiB (102,400 bytes). Offsetting the index by i * 977 gives each file a
        // different fill, so a file saved under another file's name would not match.
        std::string content(100 * 1024, '\0');
        for (size_t b = 0; b < content.size(); ++b)
            content[b] = char(((b + size_t(i) * 977) * 2654435761u) >> 11);
        WriteFileAtomic(root + "/" + prefix + std::to_string(i), content, 0644);
        contents.push_back(content);
        args << QString::fromStdString(url + "/" + prefix + std::to_string(i));
    }
    const size_t before = ReadAccessLog(accessLog).size();
    const RunResult result = Run(args);
    // The served files are removed before any assert can stop the test.
    for (int i = 0; i < 6; ++i)
        std::remove((root + "/" + prefix + std::to_string(i)).c_str());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(ReadWholeFile(OutDir() + "/" + prefix + std::to_string(i)) == contents[size_t(i)]) << i;
    // nginx logs a request once it has sent the reply, which may be after kalvo-dl has it.
    test::WaitFor([&] { return ReadAccessLog(accessLog).size() - before >= 6; }, 5s);
    const auto requests = ReadAccessLog(accessLog);
    // Distinct connection ids seen among this run's requests for the six files.
    std::set<int64_t> connections;
    int asked = 0;
    for (size_t r = before; r < requests.size(); ++r) {
        if (requests[r].path.find(prefix) == std::string::npos)
            continue;
        ++asked;
        connections.insert(requests[r].connection);
    }
    EXPECT_EQ(asked, 6);
    // Six files over at most two connections means the next queued files went over connections
    // that finished downloads left open. A fresh connection per file could use up to six.
    EXPECT_LE(connections.size(), 2u);
}

// Splits random-10m.bin into four parts over each scheme, then compares its SHA-256 with the
// digest file stored beside it in the nginx root.
TEST_P(KalvoDlSchemeTest, SplitDownloadArrivesByteIdentical)
{
    KALVO_REQUIRE_SERVICE(url, ServiceName());
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string output = PathOf("out/random.bin");
    const RunResult result = Run(
        Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(url + "/random-10m.bin")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The stored digest is passed through Trimmed before the comparison, so whitespace around it
    // in the file does not matter.
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));
    // The part files were joined and removed; the record stays for the download list.
    EXPECT_TRUE(PartFiles().empty());
    // Standard error must be empty: a clean split download prints no warnings.
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// Two real FTP servers, each in both data connection modes. pyftpdlib opens
// the active data connection as soon as it gets PORT, before RETR; vsftpd
// waits for RETR. Every one of many split runs must arrive whole.
struct FtpCase {
    const char* server;  // the service's variable prefix
    // True adds --ftp-active to the command line. False leaves the mode the instance names call
    // Passive.
    bool active;
};

class KalvoDlFtpTest : public KalvoDlTest, public ::testing::WithParamInterface<FtpCase> {};

// Four instances: vsftpd and pyftpdlib, each in passive and in active mode.
INSTANTIATE_TEST_SUITE_P(Servers, KalvoDlFtpTest,
                         ::testing::Values(FtpCase{"KALVO_TEST_FTP", false}, FtpCase{"KALVO_TEST_FTP", true},
                                           FtpCase{"KALVO_TEST_PYFTPD", false}, FtpCase{"KALVO_TEST_PYFTPD", true}),
                         [](const auto& info) {
                             // KALVO_TEST_FTP is named vsftpd and any other prefix pyftpdlib; then
                             // Active or Passive is appended.
                             return std::string(info.param.server == std::string("KALVO_TEST_FTP") ? "vsftpd"
                                                                                                   : "pyftpdlib") +
                                    (info.param.active ? "Active" : "Passive");
                         });

TEST_P(KalvoDlFtpTest, SplitDownloadsArriveByteIdenticalEveryTime)
{
    const std::string server = GetParam().server;
    // The service variables are the prefix plus _URL and _ROOT, for example KALVO_TEST_PYFTPD_URL.
    KALVO_REQUIRE_SERVICE(url, (server + "_URL").c_str());
    KALVO_REQUIRE_SERVICE(root, (server + "_ROOT").c_str());
    // The -a or -p suffix keeps the active and passive instances of one server from sharing a
    // file.
    const std::string name = "kalvo-dl-" + std::to_string(::getpid()) + (GetParam().active ? "-a" : "-p") + ".bin";
    std::string content;
    // Appends multiples of 7919 and commas until the text reaches at least 3,000,000 bytes. The
    // text changes along its whole length, so a part placed at the wrong offset alters the result.
    for (int64_t i = 0; content.size() < 3'000'000; ++i)
        content += std::to_string(i * 7919) + ",";
    WriteFileAtomic(root + "/" + name, content, 0644);
    // Repeated twenty times so that a fault appearing in only some runs is likely to fail at least
    // one of them.
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Each run a download of its own: its own records and final file.
        const QString partial = QString::fromStdString(PathOf("partial/" + std::to_string(run)));
        const QString output = QString::fromStdString(OutDir() + "/" + std::to_string(run) + ".bin");
        // Isolated is not used here. The per-run --partial-dir, --no-mirrors and -q are given
        // directly, and -s 3 splits the file into three parts.
        QStringList args{"--partial-dir", partial, "--no-mirrors", "-q", "-s", "3", "-o", output};
        if (GetParam().active)
            args << "--ftp-active";
        const RunResult result = Run(args << QString::fromStdString(url + "/" + name));
        // ASSERT stops at the first failing run, and SCOPED_TRACE reports which run it was.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        // Compared with == so that a mismatch does not print 3 MB of content.
        ASSERT_TRUE(ReadWholeFile(output.toStdString()) == content) << "the received file differs";
    }
    std::remove((root + "/" + name).c_str());
}

TEST_F(KalvoDlTest, AddressThatDoesNotExistFailsWithOne)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    const std::string missing = url + "/no-such-file.bin";
    // Asks the real nginx for a file it does not have, saving into OutDir.
    const RunResult result = Run(Isolated({"-d", QString::fromStdString(OutDir()), QString::fromStdString(missing)}));
    // A missing file ends with exit 1, and standard error names both the reason and the full
    // address. The output directory stays empty.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("File not found"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
    EXPECT_TRUE(QDir(QString::fromStdString(OutDir())).isEmpty());
}

TEST_F(KalvoDlTest, SeveralAddressesGoThroughTheQueueAndOneFailureMakesItOne)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    for (int i = 0; i < 4; ++i)
        WriteFileAtomic(root + "/queued-" + std::to_string(i) + ".txt", std::string(1000 + i, char('a' + i)), 0644);
    // -j 1 runs one download at a time, so the later addresses must wait in the queue.
    QStringList args = Isolated({"-j", "1", "-d", QString::fromStdString(OutDir())});
    for (int i = 0; i < 4; ++i)
        args << QString::fromStdString(url + "/queued-" + std::to_string(i) + ".txt");
    // The fifth address names a file the server does not have.
    args << QString::fromStdString(url + "/queued-missing.txt");
    const RunResult result = Run(args);
    // One failure among five makes the exit status 1, yet the four good files must still be saved
    // whole.
    EXPECT_EQ(result.exitCode, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadWholeFile(OutDir() + "/queued-" + std::to_string(i) + ".txt"),
                  std::string(1000 + i, char('a' + i)));
    EXPECT_NE(result.err.find("File not found: " + url + "/queued-missing.txt"), std::string::npos) << result.err;
    // With one download at a time the later ones waited in the queue.
    EXPECT_NE(result.out.find("Queued"), std::string::npos) << result.out;
}

TEST_P(KalvoDlSchemeTest, InterruptedRunIsContinuedWithTheMissingBytesOnly)
{
    KALVO_REQUIRE_SERVICE(url, ServiceName());
    // The downloads go through /slow on the same server, which leaves time to interrupt the first
    // run partway.
    const std::string slowUrl = url + "/slow";
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(accessLog, "KALVO_TEST_NGINX_ACCESS_LOG");
    // The expected size is read from a .size file beside the data file rather than measured here.
    const int64_t size = std::stoll(ReadWholeFile(root + "/random-10m.bin.size"));
    // A name of this process's own, so that downloads of other tests running at
    // the same time never count among this test's requests in the shared log.
    const std::string copy = "interrupted-" + GetParam() + "-" + std::to_string(::getpid()) + ".bin";
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(root + "/random-10m.bin"), QString::fromStdString(root + "/" + copy)));
    const std::string output = PathOf("out/slow.bin");
    // Both runs use identical arguments, so the second run continues the download the first one
    // left.
    const QStringList args =
        Isolated({"-s", "4", "-o", QString::fromStdString(output), QString::fromStdString(slowUrl + "/" + copy)});

    QProcess first;
    Launch(first, args);
    // Waits up to 60 s until the part files hold an eighth of the file. For a 10,485,760-byte file
    // that is 1,310,720 bytes.
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() >= size / 8; }, 60s)) << BytesInPartFiles();
    // Interrupt stops the first process and returns what the part files held. Kept reduces that to
    // a byte count, and ExpectNothingFetchedTwice checks the second run's requests against it.
    const std::map<int64_t, int64_t> onDisk = Interrupt(first);
    const int64_t kept = Kept(onDisk);
    // Both bounds are needed: something was kept, and something is still left to fetch.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, size);
    // No final file exists while the download is unfinished.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(output)));

    const size_t before = ReadAccessLog(accessLog).size();
    const RunResult second = Run(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(Sha256(output), Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256")));

    // No request of the second run starts inside bytes the first run kept.
    const auto all = ReadAccessLog(accessLog);
    std::vector<LoggedRequest> requests;
    int64_t fetched = 0;
    for (size_t i = before; i < all.size(); ++i) {
        if (all[i].path.find(copy) == std::string::npos)
            continue;
        // Sums the bytes nginx logged as sent for this copy during the second run.
        fetched += all[i].bytes;
        requests.push_back(all[i]);
    }
    ExpectNothingFetchedTwice(requests, onDisk);
    // The second run fetched at least the missing bytes but less than the whole file. Starting
    // over from zero would reach the full size.
    EXPECT_GE(fetched, size - kept);
    EXPECT_LT(fetched, size);
    std::remove((root + "/" + copy).c_str());
}

TEST_F(KalvoDlTest, TerminateLeavesQueuedDownloadsQueuedAndTheNextRunFinishesAll)
{
    KALVO_REQUIRE_SERVICE(slowUrl, "KALVO_TEST_NGINX_SLOW_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string copy = "copy-" + std::to_string(::getpid()) + ".bin";
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(root + "/random-10m.bin"), QString::fromStdString(root + "/" + copy)));
    const QStringList args =
        Isolated({"-j", "1", "-d", QString::fromStdString(OutDir()),
                  QString::fromStdString(slowUrl + "/random-10m.bin"), QString::fromStdString(slowUrl + "/" + copy)});
    QProcess first;
    Launch(first, args);
    ASSERT_TRUE(test::WaitFor([&] { return BytesInPartFiles() > 0; }, 60s));
    // On Unix QProcess::terminate sends SIGTERM, after which the run must exit with 130.
    first.terminate();  // SIGTERM
    const RunResult interrupted = Finish(first);
    ASSERT_EQ(interrupted.exitCode, 130) << interrupted.err;
    // The pause made room in the queue, and still the second download did not start.
    std::multiset<std::string> statuses;
    // Reads each record's Status. A multiset keeps duplicates, so two "Paused" entries would not
    // match the expected pair.
    for (const QFileInfo& info : QDir(QString::fromStdString(PartialDir())).entryInfoList({"*.dat"}, QDir::Files))
        statuses.insert(IniFile(info.filePath().toStdString()).ReadString("Options", "Status", ""));
    EXPECT_EQ(statuses, (std::multiset<std::string>{"Paused", "Queued"}));

    QStringList both = args;
    // indexOf replaces the first argument equal to "1", which is taken to be the value of -j, so
    // the second run allows two downloads at once.
    both[both.indexOf("1")] = "2";
    const RunResult second = Run(both);
    // The served copy is removed before any assert can stop the test.
    std::remove((root + "/" + copy).c_str());
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const std::string sha = Trimmed(ReadWholeFile(root + "/random-10m.bin.sha256"));
    // Both files must match the one digest, since the copy holds the same bytes as the original.
    EXPECT_EQ(Sha256(OutDir() + "/random-10m.bin"), sha);
    EXPECT_EQ(Sha256(OutDir() + "/" + copy), sha);
}

// Command-line options apply only to their own run: the settings file must stay byte for byte what
// it was after the two values were stored.
TEST_F(KalvoDlTest, OptionsDoNotChangeTheStoredSettings)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    // The stored values differ from the options passed (2 parts against -s 8, a stored folder
    // against -d), so writing the options back would change the file.
    WriteInteger(section::Options, key::SplitParts, 2);
    WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("stored-downloads"));
    const std::string stored = ReadWholeFile(SettingsFilePath());
    // Isolated is not used; the partial directory and every other option are given explicitly.
    const RunResult result = Run({"-s", "8", "-j", "1", "--retries", "0", "--retry-delay", "1", "--timeout", "5",
                                  "--no-mirrors", "-q", "--partial-dir", QString::fromStdString(PartialDir()), "-d",
                                  QString::fromStdString(OutDir()), QString::fromStdString(url + "/dir/index.html")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // -q leaves standard output empty even though the download succeeds.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(OutDir() + "/index.html")));
    EXPECT_EQ(ReadWholeFile(SettingsFilePath()), stored);
}

TEST_F(KalvoDlTest, FinishedDownloadsLeaveTheListWhenTheUserSaysSo)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    const QStringList args =
        Isolated({"-q", "-d", QString::fromStdString(OutDir()), QString::fromStdString(url + "/dir/index.html")});
    // Lists the .dat record names in the partial directory afresh on each call.
    auto records = [&] { return QDir(QString::fromStdString(PartialDir())).entryList({"*.dat"}, QDir::Files); };

    ASSERT_EQ(Run(args).exitCode, 0);
    // The record of the first run stays, because the setting was still off.
    EXPECT_EQ(records().size(), 1);
    WriteBool(section::Options, key::RemoveSuccessfulDownloadFromList, true);
    const RunResult second = Run(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The second download got a name of its own and its record is gone; the
    // record of the first run is no business of the second.
    EXPECT_EQ(records().size(), 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(OutDir() + "/index.html")));
    // The second run did not overwrite index.html but saved under index(1).html.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(OutDir() + "/index(1).html")));
}
