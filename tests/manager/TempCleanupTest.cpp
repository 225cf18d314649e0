// The start-up clean-up of the partial-downloads folder removes only orphaned
// part files of ours and keeps everything a user may have put there.
#include "support/TestEnvironment.h"

#include "manager/TempCleanup.h"

#include <filesystem>

namespace kalvo {
namespace {

using CleanUpTest = test::TempDirTest;

TEST(TempCleanupNames, OnlyOurStemsWithDigitsAfterTheDotArePartFilesOfOurs)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"K3J9Q0ZA.0", true},    {"K3J9Q0ZA.12", true}, {"K3J9Q0ZA.dat", false}, {"k3j9q0za.0", false},
        {"holiday.2024", false}, {"report.1", false},   {"K3J9Q0Z.0", false},    {"K3J9Q0ZAB.0", false},
        {"K3J9Q0ZA.", false},    {"K3J9Q0ZA", false},   {"K3J9-0ZA.0", false},   {"K3J9Q0ZA.0a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ours, IsOurPartFileName(c.name)) << c.name;
}

TEST_F(CleanUpTest, KeepsTheUsersFilesAndRemovesOrphanedPartFilesOfOurs)
{
    const struct {
        const char* name;
        bool kept;
    } files[] = {
        {"ORPHAN01.0", false},   // ours, no record
        {"ORPHAN01.3", false},   //
        {"RECORD01.0", true},    // its record file is in the folder
        {"RECORD01.dat", true},  //
        {"LISTED01.0", true},    // a record in the list refers to it
        {"holiday.2024", true},  // a user's file that merely looks like a part file
        {"notes.1", true},       //
        {"12345", true},         //
        {"ORPHAN02.txt", true},  // not a part file
    };
    for (const auto& file : files)
        WriteFile(file.name, "x");
    std::filesystem::create_directory(PathOf("FOLDER01.7"));  // a folder is never removed

    CleanUpTempDirectory(Dir(), {PathOf("LISTED01")});

    for (const auto& file : files)
        EXPECT_EQ(file.kept, std::filesystem::exists(PathOf(file.name))) << file.name;
    EXPECT_TRUE(std::filesystem::is_directory(PathOf("FOLDER01.7")));
}

TEST_F(CleanUpTest, AMissingFolderIsNoFailure)
{
    EXPECT_TRUE(CleanUpTempDirectory(PathOf("absent"), {}).empty());
}

}  // namespace
}  // namespace kalvo
