#include "manager/RecordFiles.h"
#include "core/AtomicFile.h"
#include "core/Constants.h"
#include "core/FileLock.h"
#include "core/IniFile.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace kalvo;

namespace {

// One record file as an earlier run left it, and what loading makes of it.
struct LoadCase {
    const char* name;
    const char* localFile;     // "" = none; "exists" / "missing" = a file in the folder
    const char* storedStatus;  // the status text exactly as on disk
    bool firstPart;            // stem + ".0" exists
    bool removeUnexisting;
    const char* expected;  // status after loading; nullptr = discarded
    int expectedImage;
    bool laterPart = false;  // stem + ".500" exists
};

const LoadCase kLoadCases[] = {
    {"NoLocalName", "", "Paused", true, true, nullptr, 0},
    {"DoneFileGone", "missing", "Done", false, true, nullptr, 0},
    {"DoneFileGoneKeptWhenAsked", "missing", "Done", false, false, "Done", ImageDone},
    {"DoneFilePresent", "exists", "Done", false, true, "Done", ImageDone},
    {"DownloadingWithoutFirstPart", "missing", "Downloading", false, true, nullptr, 0},
    {"DownloadingWithFirstPart", "missing", "Downloading", true, true, "Paused", ImagePaused},
    {"QueuedBecomesPaused", "missing", "Queued", false, true, "Paused", ImagePaused},
    {"ScheduledStays", "missing", "Scheduled", false, true, "Scheduled", ImagePaused},
    {"PausedStays", "missing", "Paused", false, true, "Paused", ImagePaused},
    {"OlderConnectingWithoutFirstPart", "missing", "Contacting host", false, true, nullptr, 0},
    {"OlderConnectingWithFirstPart", "missing", "Getting file info", true, true, "Paused", ImagePaused},
    // A join that went on part-way has deleted the first part already.
    {"DownloadingWithALaterPartOnly", "missing", "Downloading", false, true, "Paused", ImagePaused, true},
    {"CombiningWithALaterPartOnly", "missing", "Combining files", false, true, "Combining files", ImageDone, true},
};

class RecordFilesTest : public test::IsolatedTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        InitTranslatedConstants();
        std::filesystem::create_directories(Partial());
        WriteString(section::Options, key::PartialDownloadsDirectory, Partial());
    }
    std::string Partial() const { return PathOf("partial"); }
    // Writes a record file the way any run may have left it.
    std::string WriteRecord(const std::string& stem, const std::string& localFile, const std::string& status)
    {
        IniFile ini(Partial() + "/" + stem + ".dat");
        ini.WriteString("Options", "URL", "http://example.org/" + stem + ".zip");
        ini.WriteString("Options", "LocalFileName", localFile);
        ini.WriteString("Options", "Status", status);
        ini.WriteString("Options", "FileSize", "1000");
        ini.Save();
        return Partial() + "/" + stem;
    }
};

TEST_P(RecordFilesTest, StartUpRules)
{
    const LoadCase& c = GetParam();
    WriteBool(section::Options, key::RemoveUnexistingFilesFromList, c.removeUnexisting);
    std::string local;
    if (std::string(c.localFile) == "exists")
        local = WriteFile("file.zip", "done");
    else if (std::string(c.localFile) == "missing")
        local = PathOf("gone.zip");
    const std::string stem = WriteRecord("ABCDEFGH", local, c.storedStatus);
    if (c.firstPart)
        std::ofstream(stem + ".0") << "part";
    if (c.laterPart)
        std::ofstream(stem + ".500") << "part";

    const auto records = LoadDownloadRecords(PartialDownloadsDirectory());

    if (!c.expected) {
        EXPECT_TRUE(records.empty());
        EXPECT_FALSE(std::filesystem::exists(stem + ".dat"));
        EXPECT_EQ(c.firstPart, std::filesystem::exists(stem + ".0")) << "part files are not the loader's";
        return;
    }
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.expected, records[0]->Status());
    EXPECT_EQ(c.expectedImage, records[0]->ImageIndex);
    EXPECT_EQ(stem, records[0]->TempFileName);
    EXPECT_EQ(local, records[0]->LocalFileName);
    // What was changed is on disk, so the next start finds the same.
    EXPECT_EQ(c.expected, TLocalDownloadInfo(nullptr, stem).Status());
}

INSTANTIATE_TEST_SUITE_P(Records, RecordFilesTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFilesTest, EveryRecordFileOfTheFolderIsRead)
{
    const std::string a = WriteRecord("AAAAAAAA", PathOf("a.zip"), "Paused");
    const std::string b = WriteRecord("BBBBBBBB", PathOf("b.zip"), "Paused");
    std::ofstream(Partial() + "/CCCCCCCC.DAT") << "[Options]\nLocalFileName=x\n";  // not a record file
    std::ofstream(Partial() + "/AAAAAAAA.0") << "part";

    const auto records = LoadDownloadRecords(PartialDownloadsDirectory());

    std::set<std::string> stems;
    for (const auto& r : records)
        stems.insert(r->TempFileName);
    EXPECT_EQ((std::set<std::string>{a, b}), stems);
    EXPECT_EQ(2u, GetDatFileNames(Partial()).size());
}

TEST_F(RecordFilesTest, MissingFolderGivesNoRecords)
{
    EXPECT_TRUE(LoadDownloadRecords(PathOf("nowhere/")).empty());
}

TEST_F(RecordFilesTest, BytesDownloadedCountsThePartFilesOnly)
{
    const std::string stem = Partial() + "/STEMSTEM";
    std::ofstream(stem + ".0") << std::string(500, 'a');
    std::ofstream(stem + ".500") << std::string(300, 'b');
    std::ofstream(stem + ".dat") << std::string(1000, 'c');
    std::ofstream(Partial() + "/STEMSTEMX.0") << std::string(70, 'd');  // another stem
    std::ofstream(Partial() + "/OTHER.0") << std::string(70, 'd');

    EXPECT_EQ(800, BytesDownloaded(stem));
    EXPECT_EQ(0, BytesDownloaded(Partial() + "/NOTHING"));
    EXPECT_EQ(0, BytesDownloaded(""));
}

// One listing of the folder gives every stem what BytesDownloaded gives it.
TEST_F(RecordFilesTest, BytesOfEveryStemFromOneListingAgreeWithEachStemsOwn)
{
    const std::vector<std::pair<std::string, size_t>> files = {
        {"STEMSTEM.0", 500},  {"STEMSTEM.500", 300}, {"STEMSTEM.dat", 1000},
        {"STEMSTEMX.0", 70},  {"A.B.0", 40},         {"A.B.dat.0", 9},
        {"A.7", 5},           {".hidden.0", 3},      {"NODOT", 11},
        {"STEMSTEM.lock", 0},
    };
    for (const auto& [name, size] : files)
        std::ofstream(Partial() + "/" + name) << std::string(size, 'x');
    const auto byStem = BytesDownloadedByStem(Partial());
    for (const char* stem : {"STEMSTEM", "STEMSTEMX", "A", "A.B", ".hidden", "NODOT", "NOTHING"}) {
        const std::string path = Partial() + "/" + stem;
        const auto found = byStem.find(path);
        EXPECT_EQ(BytesDownloaded(path), found == byStem.end() ? 0 : found->second) << stem;
    }
    EXPECT_EQ(800, byStem.at(Partial() + "/STEMSTEM"));
    EXPECT_EQ(45, byStem.at(Partial() + "/A"));
    EXPECT_TRUE(BytesDownloadedByStem(PathOf("missing folder")).empty());
}

}  // namespace

// A record another process holds locked is its business: listed as it is,
// even in a state the start-up rules would discard or change. Another open of
// the lock file stands for another process: this version's byte of the shared
// lock file, or the lock file of its own an older version kept beside it.
TEST_F(RecordFilesTest, RecordLockedByAnotherProcessIsListedUnchanged)
{
    for (const bool olderVersion : {false, true}) {
        SCOPED_TRACE(olderVersion ? "older version's lock file" : "shared lock file");
        const std::string stem = WriteRecord(olderVersion ? "LOCKEDOL" : "LOCKEDST", PathOf("gone.zip"), "Downloading");
        const std::string before = ReadWholeFile(stem + ".dat");
        TLocalDownloadInfo probe(nullptr, stem);
        const auto lock = olderVersion ? TFileLock::TryLock(probe.LockFileName())
                                       : TFileLock::TryLockByte(probe.SharedLockFileName(), probe.LockByte());
        ASSERT_TRUE(lock);

        auto records = LoadDownloadRecords(PartialDownloadsDirectory());
        std::erase_if(records, [&](const auto& r) { return r->TempFileName != stem; });

        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(StatusDownloading, records[0]->Status());
        EXPECT_TRUE(records[0]->LockedElsewhere());
        EXPECT_FALSE(records[0]->Lock());
        EXPECT_EQ(before, ReadWholeFile(stem + ".dat"));
    }
}

// The records of one folder share one lock file, a byte each: one record's
// lock leaves the others free, a second holder of one record is turned away
// until the first lets go, and no lock file is made per record.
TEST_F(RecordFilesTest, RecordsOfAFolderLockApartInOneFile)
{
    TLocalDownloadInfo first(nullptr, Partial() + "/FIRSTSTM"), second(nullptr, Partial() + "/SECONDST");
    TLocalDownloadInfo firstAgain(nullptr, first.TempFileName);
    ASSERT_NE(first.LockByte(), second.LockByte());
    EXPECT_EQ(first.SharedLockFileName(), second.SharedLockFileName());

    ASSERT_TRUE(first.Lock());
    EXPECT_TRUE(first.Lock());  // taken already: kept
    EXPECT_FALSE(first.LockedElsewhere());
    EXPECT_TRUE(firstAgain.LockedElsewhere());
    EXPECT_FALSE(firstAgain.Lock());
    EXPECT_FALSE(second.LockedElsewhere());
    ASSERT_TRUE(second.Lock());

    {
        TLocalDownloadInfo gone(nullptr, Partial() + "/GONESTEM");
        ASSERT_TRUE(gone.Lock());
    }
    TLocalDownloadInfo after(nullptr, Partial() + "/GONESTEM");
    EXPECT_FALSE(after.LockedElsewhere());
    EXPECT_TRUE(after.Lock());
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Partial()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(std::set<std::string>{".downloads.lock"}, files);
}
