// Joining part files into the final file: order, progress, the failure paths
// (nothing reported done that is not complete, nothing lost on a full disk),
// the virus checker's command line and 64-bit positions.
#include "engine/CombineParts.h"
#include "engine/PartFiles.h"

#include "core/Constants.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace kalvo;
using namespace std::chrono_literals;
using test::RandomBytes;

namespace {

// A record that remembers every status it was given.
class RecordingRecord : public TDownloadRecord {
public:
    void SetStatus(const std::string& value) override
    {
        statuses.push_back(value);
        TDownloadRecord::SetStatus(value);
    }
    std::vector<std::string> statuses;
};

// The bytes of a file; none when there is no file.
std::optional<std::string> ReadAll(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return std::nullopt;
    return test::ReadFileOrEmpty(path);
}

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Percentages in the order shown, parsed from "Combining files (N%)".
std::vector<int> Percentages(const std::vector<std::string>& statuses)
{
    std::vector<int> result;
    for (const std::string& s : statuses)
        result.push_back(std::stoi(s.substr(s.find('(') + 1)));
    return result;
}

bool StrictlyRising(const std::vector<int>& values)
{
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

struct CombineResult {
    std::optional<bool> success;  // empty: no completion was reported
    bool joinedByLink = false;
    std::vector<std::string> messages;
    int rowUpdates = 0;
};

class CombinePartsTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        InitTranslatedConstants();
        record.TempFileName = PathOf("parts/AbCdEfGh");
        record.LocalFileName = PathOf("out/file.bin");
        std::filesystem::create_directories(PathOf("parts"));
    }

    std::string Part(int64_t position) const { return record.TempFileName + "." + std::to_string(position); }

    // Writes the parts of `content`, cut at `starts`, and returns their names.
    std::vector<std::string> WriteParts(const std::string& content, const std::vector<int64_t>& starts)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < starts.size(); ++i) {
            const int64_t end = i + 1 < starts.size() ? starts[i + 1] : int64_t(content.size());
            names.push_back(Part(starts[i]));
            std::ofstream(names.back(), std::ios::binary) << content.substr(size_t(starts[i]), size_t(end - starts[i]));
        }
        return names;
    }

    // Runs one combine of `record` to its end (the worker freed itself).
    CombineResult Combine(bool detach = false)
    {
        CombineResult result;
        auto* combine = new TCombineParts(&record, nullptr);
        combine->procOnFilesCombined = [&result, combine](bool success) {
            result.success = success;
            result.joinedByLink = combine->JoinedByLink();
        };
        combine->OnMessage = [&](const std::string& text) { result.messages.push_back(text); };
        combine->UpdateRow = [&] { ++result.rowUpdates; };
        if (detach)
            combine->Detach();
        EXPECT_TRUE(test::WaitFor([] { return TCombineParts::LiveCount() == 0; }, 60s));
        return result;
    }

    RecordingRecord record;
};

TEST_F(CombinePartsTest, TwoPartsAreJoinedInOrderAndDeleted)
{
    const std::string content = RandomBytes(1234, 1);
    const auto parts = WriteParts(content, {0, 1000});
    WriteFile("out/file.bin", RandomBytes(5000, 2));  // an older file is replaced
    record.FileSize = 1234;

    const CombineResult result = Combine();

    EXPECT_EQ(result.success, true);
    EXPECT_EQ(ReadAll(record.LocalFileName), content);
    EXPECT_FALSE(Exists(parts[0]));
    EXPECT_FALSE(Exists(parts[1]));
    ASSERT_FALSE(record.statuses.empty());
    EXPECT_EQ(record.statuses.front(), "Combining files (0%)");
    EXPECT_EQ(record.statuses.back(), "Combining files (100%)");
    EXPECT_EQ(result.rowUpdates, int(record.statuses.size()));
    EXPECT_TRUE(result.messages.empty());
}

// A joined file is checked against the record's checksum: a match is done, a
// difference is a failure with its own text, the file kept beside its name.
TEST_F(CombinePartsTest, JoinedFileIsCheckedAgainstTheChecksum)
{
    const std::string content = RandomBytes(3000, 3);
    const std::string sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256).toHex().toStdString();
    std::string other = sha256;
    other[0] = other[0] == '0' ? '1' : '0';
    for (const bool matches : {true, false}) {
        SCOPED_TRACE(matches ? "matches" : "differs");
        WriteParts(content, {0, 2000});
        record.FileSize = 3000;
        record.Checksum = "sha256=" + (matches ? sha256 : other);
        record.statuses.clear();
        const CombineResult result = Combine();
        EXPECT_EQ(result.success, matches);
        if (matches) {
            EXPECT_EQ(ReadAll(record.LocalFileName), content);
            continue;
        }
        EXPECT_EQ(record.Status(), "Checksum mismatch");
        EXPECT_EQ(record.ImageIndex, ImageError);
        EXPECT_FALSE(Exists(record.LocalFileName));
        EXPECT_EQ(ReadAll(record.LocalFileName + ".checksum-mismatch"), content);
    }
}

struct JoinCase {
    const char* name;
    int64_t fileSize;  // the record's FileSize
    std::vector<int64_t> starts;
    size_t contentSize;
    bool byLink;  // a single small part: the final file is the part under a second name
};

class CombineJoinTest : public CombinePartsTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(CombineJoinTest, FinalFileIsByteIdentical)
{
    const JoinCase& c = GetParam();
    const std::string content = RandomBytes(c.contentSize, unsigned(c.contentSize));
    const auto parts = WriteParts(content, c.starts);
    record.FileSize = c.fileSize;

    const CombineResult result = Combine();

    EXPECT_EQ(result.success, true);
    const auto combined = ReadAll(record.LocalFileName);
    ASSERT_TRUE(combined.has_value());
    EXPECT_EQ(combined->size(), content.size());
    EXPECT_TRUE(*combined == content);
    // A single small part is given the final name as a second name; its own
    // name is left for the owner to remove once the record says "Done".
    EXPECT_EQ(result.joinedByLink, c.byLink);
    for (const std::string& part : parts)
        EXPECT_EQ(Exists(part), result.joinedByLink) << part;
    EXPECT_EQ(FirstPartIsFinalFile(record.TempFileName, record.LocalFileName), c.byLink);
    EXPECT_EQ(record.statuses.back(), "Combining files (100%)");
    EXPECT_TRUE(StrictlyRising(Percentages(record.statuses)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CombineJoinTest,
                         ::testing::Values(JoinCase{"ExactBuffer", 65536, {0}, 65536, true},
                                           JoinCase{"UnknownSizeSinglePart", -1, {0}, 5000, true},
                                           JoinCase{"EmptyRemoteFile", 0, {0}, 0, false},
                                           JoinCase{"LargeSinglePart", 5'000'000, {0}, 5'000'000, false},
                                           JoinCase{"ManyPartsLargerThanOneCopyStep",
                                                    21'000'000,
                                                    {0, 1, 65536, 65537, 3'000'000, 12'500'000, 20'999'999},
                                                    21'000'000,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single small part is joined by giving it the final name as a second name,
// whatever stands at that name: nothing, an older file (replaced, as the name
// was chosen to be), or the part itself (a join cut short before its record
// said "Done").
TEST_F(CombinePartsTest, SingleSmallPartTakesTheFinalNameAsASecondName)
{
    const std::string content = RandomBytes(4000, 12);
    for (const char* before : {"nothing", "an older file", "the part"}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(record.LocalFileName);
        const auto parts = WriteParts(content, {0});
        std::filesystem::create_directories(PathOf("out"));
        if (before == std::string("an older file"))
            WriteFile("out/file.bin", RandomBytes(9000, 13));
        if (before == std::string("the part"))
            std::filesystem::create_hard_link(parts[0], record.LocalFileName);
        record.FileSize = int64_t(content.size());

        const CombineResult result = Combine();

        EXPECT_EQ(result.success, true);
        EXPECT_TRUE(result.joinedByLink);
        EXPECT_TRUE(ReadAll(record.LocalFileName) == content);
        EXPECT_TRUE(FirstPartIsFinalFile(record.TempFileName, record.LocalFileName));
        std::filesystem::remove(parts[0]);
    }
}

TEST_F(CombinePartsTest, PercentageRisesOncePerStepFromZeroToHundred)
{
    const std::string content = RandomBytes(30'000'000, 3);
    WriteParts(content, {0, 10'000'000, 20'000'000});
    record.FileSize = int64_t(content.size());

    ASSERT_EQ(Combine().success, true);

    const std::vector<int> shown = Percentages(record.statuses);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 100);
    EXPECT_TRUE(StrictlyRising(shown));
}

struct FailureCase {
    const char* name;
    int64_t fileSize;
    std::vector<int64_t> starts;  // part files written, cut from one content
    size_t contentSize;
    const char* expectedText;  // "%s" stands for the part stem
    bool message;              // the user is told
};

class CombineFailureTest : public CombinePartsTest, public ::testing::WithParamInterface<FailureCase> {};

// Nothing is reported done, no part is touched, no final file is made.
TEST_P(CombineFailureTest, EndsInErrorAndTouchesNoFile)
{
    const FailureCase& c = GetParam();
    const std::string content = RandomBytes(c.contentSize, 4);
    const auto parts = WriteParts(content, c.starts);
    record.FileSize = c.fileSize;

    const CombineResult result = Combine();

    std::string expected = c.expectedText;
    if (const auto at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, record.TempFileName);
    EXPECT_EQ(result.success, false);
    EXPECT_EQ(record.Status(), expected);
    EXPECT_EQ(record.ImageIndex, ImageError);
    EXPECT_EQ(result.messages, c.message ? std::vector<std::string>{expected} : std::vector<std::string>{});
    EXPECT_FALSE(Exists(record.LocalFileName));
    for (size_t i = 0; i < parts.size(); ++i) {
        const int64_t end = i + 1 < parts.size() ? c.starts[i + 1] : int64_t(content.size());
        EXPECT_TRUE(ReadAll(parts[i]) == content.substr(size_t(c.starts[i]), size_t(end - c.starts[i]))) << parts[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CombineFailureTest,
    ::testing::Values(FailureCase{"SecondPartMissing", 1234, {0}, 1000, "Couldn't open %s.1000", true},
                      FailureCase{"FirstPartMissing", 1234, {1000}, 1234, "Couldn't open %s.0", true},
                      FailureCase{"UnknownSizeWithoutPart", -1, {}, 0, "Couldn't open %s.0", true},
                      FailureCase{"EmptyPartInTheChain", 1234, {0, 1000}, 1000, "Couldn't open %s.1000", true},
                      FailureCase{"PartsLongerThanTheFile", 1234, {0, 1000}, 1300, "Filesize mismatch", false},
                      FailureCase{"BytesBeyondTheEnd", 1000, {0, 1000}, 1100, "Filesize mismatch", false},
                      FailureCase{"EmptyRemoteFileWithData", 0, {0}, 10, "Filesize mismatch", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two parts are joined by the worker thread, a single small part on the main
// thread: both tell the user and keep the parts.
TEST_F(CombinePartsTest, FinalFileThatCannotBeCreatedLeavesThePartsAlone)
{
    const std::string content = RandomBytes(1234, 5);
    WriteFile("blocker", "a file where a folder should be");
    record.LocalFileName = PathOf("blocker/file.bin");
    record.FileSize = 1234;
    for (const std::vector<int64_t>& starts : {std::vector<int64_t>{0, 1000}, std::vector<int64_t>{0}}) {
        SCOPED_TRACE(std::to_string(starts.size()) + " parts");
        const auto parts = WriteParts(content, starts);
        record.ImageIndex = 0;

        const CombineResult result = Combine();

        const std::string expected = "Couldn't open " + record.LocalFileName;
        EXPECT_EQ(result.success, false);
        EXPECT_EQ(result.messages, std::vector<std::string>{expected});
        EXPECT_EQ(record.Status(), expected);
        EXPECT_EQ(record.ImageIndex, ImageError);
        for (size_t i = 0; i < parts.size(); ++i) {
            const int64_t end = i + 1 < parts.size() ? starts[i + 1] : int64_t(content.size());
            EXPECT_TRUE(ReadAll(parts[i]) == content.substr(size_t(starts[i]), size_t(end - starts[i]))) << parts[i];
        }
        for (const std::string& part : parts)
            std::filesystem::remove(part);
    }
}

TEST_F(CombinePartsTest, TextsAreInTheUsersLanguage)
{
    InitTranslatedConstants([](const std::string& english) {
        return english == "Combining files" ? std::string("Yhdistetään")
               : english == "Couldn't open" ? std::string("Ei voi avata")
                                            : english;
    });
    WriteParts(RandomBytes(1000, 12), {0});
    record.FileSize = 1234;

    const CombineResult result = Combine();
    InitTranslatedConstants();

    const std::string expected = "Ei voi avata " + Part(1000);
    EXPECT_EQ(result.success, false);
    EXPECT_EQ(result.messages, std::vector<std::string>{expected});
    EXPECT_EQ(record.statuses, (std::vector<std::string>{"Yhdistetään (0%)", expected}));
}

TEST_F(CombinePartsTest, EmptyLocalFileNameCopiesNothing)
{
    const auto parts = WriteParts(RandomBytes(1234, 6), {0, 1000});
    record.LocalFileName.clear();
    record.FileSize = 1234;

    const CombineResult result = Combine();

    EXPECT_EQ(result.success, false);
    EXPECT_TRUE(Exists(parts[0]));
    EXPECT_TRUE(Exists(parts[1]));
    EXPECT_NE(record.ImageIndex, ImageError);
    EXPECT_TRUE(result.messages.empty());
}

TEST_F(CombinePartsTest, DetachedCombineStillJoinsButReportsNothing)
{
    const std::string content = RandomBytes(1234, 7);
    WriteParts(content, {0, 1000});
    record.FileSize = 1234;

    const CombineResult result = Combine(/*detach=*/true);

    EXPECT_FALSE(result.success.has_value());
    EXPECT_EQ(result.rowUpdates, 0);
    EXPECT_TRUE(record.statuses.empty());
    EXPECT_EQ(ReadAll(record.LocalFileName), content);
}

// A part that begins beyond 4 GiB is appended at its 64-bit position. The
// first part is sparse and moved into place, so little is written.
TEST_F(CombinePartsTest, PositionsBeyondFourGibibytes)
{
    const int64_t first = (int64_t(4) << 30) + 12345;
    const std::string tail = RandomBytes(70000, 8);
    {
        const int fd = ::open(Part(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::ftruncate(fd, first), 0);
        ::close(fd);
    }
    std::ofstream(Part(first), std::ios::binary) << tail;
    record.FileSize = first + int64_t(tail.size());

    const CombineResult result = Combine();

    ASSERT_EQ(result.success, true);
    struct stat info {};
    ASSERT_EQ(::stat(record.LocalFileName.c_str(), &info), 0);
    EXPECT_EQ(int64_t(info.st_size), record.FileSize);
    std::string got(tail.size() + 4, '\0');
    const int fd = ::open(record.LocalFileName.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, got.data(), got.size(), first - 4), ssize_t(got.size()));
    ::close(fd);
    EXPECT_TRUE(got == std::string(4, '\0') + tail);
    EXPECT_FALSE(Exists(Part(first)));
}

TEST_F(CombinePartsTest, VirusCheckerGetsTheFinalFileAsOneArgument)
{
    const std::string script = WriteFile("scan.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    WriteBool(section::Options, key::VirusChecking, true);
    WriteString(section::Options, key::AntivirusExecutablePath, script);
    WriteString(section::Options, key::AntivirusExecutableParameters, "--scan");
    record.LocalFileName = PathOf("out/my \"odd\" file.bin");
    WriteParts(RandomBytes(100, 9), {0});
    record.FileSize = 100;

    ASSERT_EQ(Combine().success, true);

    // The scanner runs detached; its output is complete once the last line ends.
    EXPECT_TRUE(test::WaitFor([&] { return ReadAll(script + ".args").value_or("").ends_with(".bin\n"); }));
    EXPECT_EQ(ReadAll(script + ".args"), "--scan\n" + record.LocalFileName + "\n");
}

// A small file system of its own, mounted for the test (needs root).
class CombineFullDiskTest : public CombinePartsTest {
protected:
    void SetUp() override
    {
        CombinePartsTest::SetUp();
        mountPoint_ = PathOf("small");
        std::filesystem::create_directories(mountPoint_);
        if (::geteuid() != 0 || ::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk case is not tested here";
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        CombinePartsTest::TearDown();
    }
    void Resize(const char* options)
    {
        ASSERT_EQ(::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT, options), 0);
    }
    std::string mountPoint_;
    bool mounted_ = false;
};

// Parts on the big disk, the final file on the small one: the second part does
// not fit. Every byte stays, and the combine continues once there is room.
TEST_F(CombineFullDiskTest, FullDiskEndsInErrorAndKeepsEveryByte)
{
    const std::string content = RandomBytes(1'400'000, 10);
    const auto parts = WriteParts(content, {0, 700'000});
    record.LocalFileName = mountPoint_ + "/file.bin";
    record.FileSize = int64_t(content.size());

    const CombineResult failed = Combine();

    const std::string expected = "Disk full " + record.LocalFileName;
    EXPECT_EQ(failed.success, false);
    EXPECT_EQ(record.Status(), expected);
    EXPECT_EQ(record.ImageIndex, ImageError);
    EXPECT_EQ(failed.messages, std::vector<std::string>{expected});
    // The final file holds exactly the whole parts copied; the rest is still a part.
    EXPECT_TRUE(ReadAll(record.LocalFileName) == content.substr(0, 700'000));
    EXPECT_FALSE(Exists(parts[0]));
    EXPECT_TRUE(ReadAll(parts[1]) == content.substr(700'000));

    Resize("size=4m");
    record.statuses.clear();
    const CombineResult resumed = Combine();

    EXPECT_EQ(resumed.success, true);
    EXPECT_TRUE(ReadAll(record.LocalFileName) == content);
    EXPECT_FALSE(Exists(parts[1]));
    ASSERT_FALSE(record.statuses.empty());
    EXPECT_EQ(record.statuses.front(), "Combining files (50%)");
    EXPECT_EQ(record.statuses.back(), "Combining files (100%)");
}

// A single small part whose final file lies on another file system cannot
// take a second name there: it is copied, and its part deleted.
TEST_F(CombineFullDiskTest, SingleSmallPartOnAnotherFileSystemIsCopied)
{
    const std::string content = RandomBytes(5000, 14);
    const auto parts = WriteParts(content, {0});
    record.LocalFileName = mountPoint_ + "/file.bin";
    record.FileSize = int64_t(content.size());

    const CombineResult result = Combine();

    EXPECT_EQ(result.success, true);
    EXPECT_FALSE(result.joinedByLink);
    EXPECT_TRUE(ReadAll(record.LocalFileName) == content);
    EXPECT_FALSE(Exists(parts[0]));
}

// Parts and final file on the same small disk: the first part moves into place
// without a copy, and a full disk while appending keeps every byte.
TEST_F(CombineFullDiskTest, FullDiskOnTheSameFileSystemKeepsEveryByte)
{
    const std::string content = RandomBytes(900'000, 11);
    record.TempFileName = mountPoint_ + "/AbCdEfGh";
    const auto parts = WriteParts(content, {0, 600'000});
    // Fill the disk so that the second part cannot be copied beside itself.
    std::ofstream(mountPoint_ + "/filler", std::ios::binary) << std::string(100'000, 'x');
    record.LocalFileName = mountPoint_ + "/file.bin";
    record.FileSize = int64_t(content.size());

    const CombineResult failed = Combine();

    EXPECT_EQ(failed.success, false);
    EXPECT_EQ(record.Status(), "Disk full " + record.LocalFileName);
    EXPECT_TRUE(ReadAll(record.LocalFileName) == content.substr(0, 600'000));
    EXPECT_TRUE(ReadAll(parts[1]) == content.substr(600'000));
}

}  // namespace
