// Moving the partial-downloads folder over records loaded by a download
// system: only record, lock and part files go, the loaded records follow, and
// a name already taken in the new folder refuses the whole move.
#include "manager/PartialFolderMove.h"
#include "support/TestEnvironment.h"

#include "core/IniFile.h"
#include "manager/DownloadSystem.h"
#include "manager/HeadlessDownloadOwner.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kalvo;
namespace fs = std::filesystem;

// Sets the partial folder to old, writes one paused record there with parts .0 and .1000 plus
// three files that are not ours, and lets a TDownloadSystem load the folder, which yields that one
// record.
class PartialFolderMoveTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        WriteString(section::Options, key::PartialDownloadsDirectory, Old());
        fs::create_directories(Old());
        IniFile ini(Old() + "/PAUSED01.dat");
        ini.WriteString("Options", "URL", "http://example.org/paused.bin");
        ini.WriteString("Options", "LocalFileName", PathOf("paused.bin"));
        ini.WriteString("Options", "Status", "Paused");
        ini.Save();
        WriteFile("old/PAUSED01.0", "first");
        WriteFile("old/PAUSED01.1000", "second");
        // Not ours: a name that merely holds ".dat", and parts of no record.
        WriteFile("old/notes.dat.txt", "mine");
        WriteFile("old/PAUSED01.dat.bak", "mine");
        WriteFile("old/ORPHAN01.0", "mine");
        system_ = std::make_unique<TDownloadSystem>(owner_, owner_);
        // The other files are not loaded: only PAUSED01.dat makes a record.
        ASSERT_EQ(1, system_->Records().Count());
    }
    void TearDown() override
    {
        // The system is destroyed before the base teardown removes its environment.
        system_.reset();
        test::IsolatedTest::TearDown();
    }
    std::string Old() const { return PathOf("old"); }
    // The blank in this name is carried through every moved path.
    std::string New() const { return PathOf("new folder"); }
    TLocalDownloadInfo& Record() const { return *system_->Records().Get(0); }

    THeadlessDownloadOwner owner_;
    std::unique_ptr<TDownloadSystem> system_;
};

TEST_F(PartialFolderMoveTest, OnlyOurFilesMoveAndTheLoadedRecordFollows)
{
    std::string failure;
    ASSERT_EQ(TFolderMove::Moved, MovePartialDownloads(*system_, Old(), New(), failure)) << failure;
    // The loaded record's stem now points into the new folder without a reload.
    EXPECT_EQ(New() + "/PAUSED01", Record().TempFileName);
    for (const char* name : {"PAUSED01.dat", "PAUSED01.0", "PAUSED01.1000"}) {
        EXPECT_TRUE(fs::exists(New() + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(Old() + "/" + name)) << name;
    }
    for (const char* name : {"notes.dat.txt", "PAUSED01.dat.bak", "ORPHAN01.0"}) {
        EXPECT_TRUE(fs::exists(Old() + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(New() + "/" + name)) << name;
    }
    EXPECT_EQ("second", test::ReadFileOrEmpty(New() + "/PAUSED01.1000"));
    // 11 bytes: "first" (5) plus "second" (6) in the moved part files; the .dat is not counted.
    EXPECT_EQ(11, system_->BytesDownloaded(Record().TempFileName));
    // The record file in its new place is the one saved from now on.
    Record().Description = "moved";
    ASSERT_TRUE(Record().SaveToFile());
    EXPECT_EQ("moved", IniFile(New() + "/PAUSED01.dat").ReadString("Options", "Description", ""));
}

TEST_F(PartialFolderMoveTest, ANameTakenInTheNewFolderRefusesTheWholeMove)
{
    // Only the last part clashes, yet nothing moves, not even the .dat that had no rival.
    WriteFile("new folder/PAUSED01.1000", "someone else's");
    std::string failure;
    EXPECT_EQ(TFolderMove::Failed, MovePartialDownloads(*system_, Old(), New(), failure));
    // The failure text names the clashing file.
    EXPECT_NE(std::string::npos, failure.find("PAUSED01.1000")) << failure;
    EXPECT_EQ(Old() + "/PAUSED01", Record().TempFileName);
    for (const char* name : {"PAUSED01.dat", "PAUSED01.0", "PAUSED01.1000"})
        EXPECT_TRUE(fs::exists(Old() + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(New() + "/PAUSED01.dat"));
    // The file already in the new folder is left as it was.
    EXPECT_EQ("someone else's", test::ReadFileOrEmpty(New() + "/PAUSED01.1000"));
}

TEST_F(PartialFolderMoveTest, TheSameFolderMovesNothing)
{
    std::string failure;
    // A trailing slash still names the same folder, which counts as moved with nothing touched.
    EXPECT_EQ(TFolderMove::Moved, MovePartialDownloads(*system_, Old(), Old() + "/", failure));
    EXPECT_EQ(Old() + "/PAUSED01", Record().TempFileName);
    EXPECT_TRUE(fs::exists(Old() + "/PAUSED01.0"));
}
