/*
 * Checks the general helpers GetTempFileName with TempStemInUse, GetDateFolderName, ValidExtension
 * and MakeUniqueFileName against a scratch folder and isolated settings. TempDirTest supplies the
 * folder through PathOf, Dir and WriteFile. IsolatedTest supplies the settings that WriteString
 * fills. A stem counts as taken only once names starting with it exist in the folder, so tests
 * that need distinct stems write those files themselves. Tests that change process-wide state,
 * such as the open-file limit, folder modes or translated constants, put it back afterwards.
 */
#include "manager/GeneralFunctions.h"
#include "core/Constants.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"

#include <QDate>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvo;
namespace fs = std::filesystem;

namespace {
// User and group id the forked child takes on when the test runs as root, so that permission
// checks apply to it.
constexpr uid_t kNobody = 65534;

// Decides whether the unreadable-folder test must hand the folder over and change user inside its
// child process.
bool RunningAsRoot()
{
    return ::geteuid() == 0;
}
}  // namespace

class GetTempFileNameTest : public test::TempDirTest {};

TEST_F(GetTempFileNameTest, CreatesTheFolderAndGivesAFreeStem)
{
    // None of the three levels exists yet and the last one holds a blank, so the call has to
    // create the whole chain.
    const std::string folder = PathOf("a/b/Partial Downloads");
    const std::string stem = GetTempFileName(folder);
    ASSERT_TRUE(fs::is_directory(folder));
    // The result is the folder, one separator and an eight-character stem: a folder path of 40
    // characters gives a result of 49.
    ASSERT_EQ(stem.size(), folder.size() + 1 + 8);
    EXPECT_EQ(stem.substr(0, folder.size() + 1), folder + "/");
    // The stem may hold only digits and the capitals A to Y.
    for (char c : stem.substr(folder.size() + 1))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Y')) << c;
    EXPECT_TRUE(fs::is_empty(folder));  // nothing is created but the folder
    // A folder given with a trailing slash yields the same prefix, with no doubled separator.
    EXPECT_EQ(GetTempFileName(folder + "/").substr(0, folder.size() + 1), folder + "/");
}

TEST_F(GetTempFileNameTest, AStemIsInUseWhenAnyEntryStartsWithItAndADot)
{
    WriteFile("K3J9QX0A.dat", "");
    WriteFile("K3J9QX0B.0", "");
    WriteFile("k3j9qx0c.5000", "");
    WriteFile("K3J9QX0D", "");
    WriteFile("K3J9QX0EF.dat", "");
    WriteFile("XK3J9QX0G.dat", "");
    fs::create_directory(PathOf("K3J9QX0H.old"));
    // Traced: A and B are taken by names made of the stem, a dot and more. D is taken by the bare
    // stem with no dot at all. C is taken by a lower-case name, so case is ignored. The folder
    // K3J9QX0H.old takes H. K3J9QX0EF.dat leaves E free because a letter, not a dot, follows the
    // stem. XK3J9QX0G.dat leaves G free because the stem must open the name.
    const std::pair<std::string, bool> cases[] = {
        {"K3J9QX0A", true},  {"K3J9QX0B", true},  {"K3J9QX0C", true}, {"K3J9QX0D", true},
        {"K3J9QX0E", false}, {"K3J9QX0G", false}, {"K3J9QX0H", true}, {"K3J9QX0Z", false},
    };
    for (const auto& [stem, used] : cases)
        EXPECT_EQ(TempStemInUse(Dir(), stem), used) << stem;
    // Unlike GetTempFileName, which reports failure as an empty string, TempStemInUse lets a
    // missing folder surface as a filesystem_error.
    EXPECT_THROW(TempStemInUse(PathOf("missing"), "K3J9QX0A"), fs::filesystem_error);
}

TEST_F(GetTempFileNameTest, StemsAreDistinct)
{
    std::set<std::string> stems;
    // Two hundred rounds, each leaving files behind, so every later call must avoid a growing set
    // of stems already on disk.
    for (int i = 0; i < 200; ++i) {
        const std::string stem = GetTempFileName(Dir());
        ASSERT_FALSE(stem.empty());
        EXPECT_TRUE(stems.insert(stem).second) << stem;
        // Claim it the way a download does: a record file and a part file.
        std::ofstream(stem + ".dat").put('x');
        std::ofstream(stem + ".0").put('x');
    }
    // The set size confirms that no insertion was rejected in any of the 200 rounds.
    EXPECT_EQ(stems.size(), 200u);
}

TEST_F(GetTempFileNameTest, FailsWhenTheFolderCannotBeCreated)
{
    // A file stands where the folder (or one of its parents) should be.
    WriteFile("occupied", "x");
    // Failure comes back as an empty string, not an exception: here the path is a file, then its
    // parent is a file, then the path is empty.
    EXPECT_EQ(GetTempFileName(PathOf("occupied")), "");
    EXPECT_EQ(GetTempFileName(PathOf("occupied/sub")), "");
    EXPECT_EQ(GetTempFileName(""), "");
}

TEST_F(GetTempFileNameTest, FailsWhenTheFolderCannotBeListed)
{
#ifdef __SANITIZE_ADDRESS__
    // Skipped under AddressSanitizer, whose runtime must open files of its own while the limit is
    // in force.
    GTEST_SKIP() << "the sanitizer runtime itself needs file descriptors to check the failure path";
#endif
    const std::string folder = PathOf("listing");
    fs::create_directory(folder);
    // No file descriptor left for opening the folder: the listing fails.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // dup returned the lowest free descriptor number. Lowering the soft limit to that number
    // leaves no descriptor the process may open, so the existing folder is found but cannot be
    // listed. The hard limit stays, so the old value can be restored without privileges.
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Only this call runs under the tight limit. The next line restores it before the expectation,
    // so reporting a failure has descriptors to work with.
    const std::string result = GetTempFileName(folder);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, "");
}

TEST_F(GetTempFileNameTest, FailsWhenTheFolderIsNotReadable)
{
    // A folder its user may write to and pass through but not list. Root passes
    // every permission check, so the check runs as "nobody" in a child process.
    const std::string folder = PathOf("locked");
    // The scratch folder then gets mode 0711, so the child's user can pass through it. This folder
    // gets 0300: write and search for its owner, no read.
    fs::create_directory(folder);
    ::chmod(Dir().c_str(), 0711);
    ::chmod(folder.c_str(), 0300);
    if (RunningAsRoot()) {
        // As root, the folder goes to that user, so the owner bits of 0300 are the ones checked
        // against it.
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    // EXPECT_EXIT runs the block in a child process, so the change of user never touches the test
    // runner. Exit 2 means the change failed, 1 means a stem came back, and 0 is the pass. The
    // group is set before the user because after setuid the process can no longer change its
    // group.
    EXPECT_EXIT(
        {
            if (RunningAsRoot() && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(2);
            std::_Exit(GetTempFileName(folder).empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(folder.c_str(), 0700);
}

class GetDateFolderNameTest : public test::IsolatedTest {};

TEST_F(GetDateFolderNameTest, LayoutFollowsTheSettings)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string name;
    };
    // Traced for 2003-03-09: the defaults give month, day and year joined by "-", "03-09-2003".
    // "none" drops a field or a divider, yet three fields of "none" still leave both dividers,
    // "--". Lower-case "year" is not recognised, so the first field is empty: "-09-2003". A
    // divider may be several characters long: "03_x_092003".
    const Case cases[] = {
        {{}, "03-09-2003"},
        {{{"DateDivider1", "none"}, {"Date2", "none"}}, "03-2003"},
        {{{"Date1", "Year"}, {"Date2", "Month"}, {"Date3", "Day"}, {"DateDivider1", "."}, {"DateDivider2", "."}},
         "2003.03.09"},
        {{{"Date1", "none"}, {"Date2", "none"}, {"Date3", "none"}}, "--"},
        {{{"Date1", "year"}}, "-09-2003"},  // field names are compared exactly
        {{{"DateDivider1", "_x_"}, {"DateDivider2", "none"}}, "03_x_092003"},
    };
    for (const Case& c : cases) {
        // All five keys are reset before each case, so settings from an earlier case do not carry
        // over.
        for (const char* key : {"Date1", "Date2", "Date3", "DateDivider1", "DateDivider2"})
            WriteString("Options", key, "");  // an empty value reads as the default
        for (const auto& [key, value] : c.settings)
            WriteString("Options", key, value);
        EXPECT_EQ(GetDateFolderName(2003, 3, 9), c.name) << c.name;
    }
}

TEST_F(GetDateFolderNameTest, UsesTodayAndReportsAnInvalidDate)
{
    // Reading the date on both sides of the call lets the test pass when midnight falls between
    // them.
    const QDate before = QDate::currentDate();
    const std::string name = GetDateFolderName();
    const QDate after = QDate::currentDate();
    EXPECT_TRUE(name == before.toString("MM-dd-yyyy").toStdString() ||
                name == after.toString("MM-dd-yyyy").toStdString())
        << name;
    // An impossible day or month gives the text "Invalid Date!" in place of a folder name.
    EXPECT_EQ(GetDateFolderName(2003, 2, 30), "Invalid Date!");
    EXPECT_EQ(GetDateFolderName(2003, 13, 1), "Invalid Date!");
}

class ValidExtensionTest : public test::IsolatedTest {};

TEST_F(ValidExtensionTest, DefaultListTable)
{
    WriteString("Options", "Extensions", kDefaultExtensions);
    // ZIP and Zip pass just as zip does, so case is ignored. zipx and the empty extension fail
    // against the same list.
    const std::pair<std::string, bool> cases[] = {
        {"zip", true},  {"ZIP", true},   {"Zip", true},  {"R01", true},   {"r15", true},
        {"a00", true},  {"exe", true},   {"tiff", true}, {"z", true},     {"", false},
        {"txt", false}, {"zipx", false}, {"r2", false},  {"html", false}, {"mp4", false},
    };
    for (const auto& [extension, valid] : cases)
        EXPECT_EQ(ValidExtension(extension), valid) << extension;
}

TEST_F(ValidExtensionTest, ListIsTrimmedLowerCasedAndSplitAtSingleBlanks)
{
    // Traced: "\tMP3 rar\n" is trimmed to "MP3 rar", lower-cased and split at the blank into mp3
    // and rar, so rar passes. Square brackets act as character classes: D42 matches d[0-9][0-9]
    // and D4x does not.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"  ZIP  ", "zip", true},
        {"\tMP3 rar\n", "rar", true},
        {"exe  iso", "iso", true},  // an empty item between two
                                    // blanks matches nothing
        {"exe  iso", "", false},
        {"d[0-9][0-9]", "D42", true},
        {"d[0-9][0-9]", "D4x", false},
        {"*", "anything", true},
        {"*", "", false},  // an empty extension is never valid
        {"", "zip", false},
    };
    for (const auto& [list, extension, valid] : cases) {
        WriteString("Options", "Extensions", list);
        EXPECT_EQ(ValidExtension(extension), valid) << '"' << list << "\" / " << extension;
    }
}

TEST_F(ValidExtensionTest, AbsentSettingMatchesNothing)
{
    // With no Extensions setting written, no extension passes.
    EXPECT_FALSE(ValidExtension("zip"));
}

class MakeUniqueFileNameTest : public test::TempDirTest {
protected:
    // Resetting the translations at both ends keeps a translation set by one test, such as
    // Unbekannt, out of the next.
    void SetUp() override { InitTranslatedConstants(); }
    void TearDown() override { InitTranslatedConstants(); }
};

TEST_F(MakeUniqueFileNameTest, FreePathIsKept)
{
    EXPECT_EQ(MakeUniqueFileName(PathOf("setup.exe")), PathOf("setup.exe"));
    // A callback that claims nothing gives the same answer as the plain call.
    EXPECT_EQ(MakeUniqueFileName(PathOf("setup.exe"), [](const std::string&) { return false; }), PathOf("setup.exe"));
}

TEST_F(MakeUniqueFileNameTest, CountsUpPastNamesTakenOnDisk)
{
    WriteFile("setup.exe", "");
    EXPECT_EQ(MakeUniqueFileName(PathOf("setup.exe")), PathOf("setup(1).exe"));
    WriteFile("setup(1).exe", "");
    fs::create_directory(PathOf("setup(2).exe"));                   // a folder takes the name as well
    fs::create_symlink(PathOf("nowhere"), PathOf("setup(3).exe"));  // and so does a dangling link
    // Traced: setup.exe and setup(1).exe are files, setup(2).exe is a folder and setup(3).exe is a
    // dangling link, so the first free name is setup(4).exe.
    EXPECT_EQ(MakeUniqueFileName(PathOf("setup.exe")), PathOf("setup(4).exe"));

    WriteFile("archive.tar.gz", "");
    // The counter goes before the last dot only. A name with no dot, or whose only dot leads it,
    // gets the counter at its end.
    EXPECT_EQ(MakeUniqueFileName(PathOf("archive.tar.gz")), PathOf("archive.tar(1).gz"));
    WriteFile("README", "");
    EXPECT_EQ(MakeUniqueFileName(PathOf("README")), PathOf("README(1)"));
    WriteFile(".hidden", "");
    EXPECT_EQ(MakeUniqueFileName(PathOf(".hidden")), PathOf(".hidden(1)"));
}

TEST_F(MakeUniqueFileNameTest, SkipsANameFreeOnDiskButClaimedByARecord)
{
    WriteFile("setup.exe", "");
    const std::set<std::string> claimed = {PathOf("setup(1).exe"), PathOf("setup(2).exe")};
    std::vector<std::string> asked;
    const std::string result = MakeUniqueFileName(PathOf("setup.exe"), [&](const std::string& path) {
        asked.push_back(path);
        return claimed.count(path) > 0;
    });
    EXPECT_EQ(result, PathOf("setup(3).exe"));
    // The callback is asked only about the numbered candidates, in counting order. It is never
    // asked about setup.exe, which the disk already holds. A name free on disk is put to it as
    // well, as the movie case shows.
    EXPECT_EQ(asked,
              (std::vector<std::string>{PathOf("setup(1).exe"), PathOf("setup(2).exe"), PathOf("setup(3).exe")}));

    // A name free on disk but claimed by a record.
    EXPECT_EQ(MakeUniqueFileName(PathOf("movie.avi"), [&](const std::string& p) { return p == PathOf("movie.avi"); }),
              PathOf("movie(1).avi"));
}

TEST_F(MakeUniqueFileNameTest, NamesThatWouldLeaveTheFolderBecomeUnknown)
{
    // "..", "." and the folder itself name no file inside the folder, so each becomes Unknown in
    // that folder.
    const std::pair<std::string, std::string> cases[] = {
        {PathOf(".."), PathOf("Unknown")},
        {PathOf("."), PathOf("Unknown")},
        {Dir() + "/", PathOf("Unknown")},
    };
    for (const auto& [path, result] : cases)
        EXPECT_EQ(MakeUniqueFileName(path), result) << path;

    WriteFile("Unknown", "");
    // A taken Unknown is counted up like any other name.
    EXPECT_EQ(MakeUniqueFileName(PathOf("..")), PathOf("Unknown(1)"));

    // The fallback word goes through the translated constants.
    InitTranslatedConstants([](const std::string& s) { return s == "Unknown" ? "Unbekannt" : s; });
    EXPECT_EQ(MakeUniqueFileName(PathOf("..")), PathOf("Unbekannt"));
    // A translation that is itself not a file name falls back to the English word.
    InitTranslatedConstants([](const std::string& s) { return s == "Unknown" ? "../x" : s; });
    EXPECT_EQ(MakeUniqueFileName(PathOf("")), PathOf("Unknown(1)"));
}

TEST_F(MakeUniqueFileNameTest, GivesUpWhenEveryNameIsClaimed)
{
    // A callback that claims every candidate makes the search end with an empty string rather than
    // run on.
    EXPECT_EQ(MakeUniqueFileName(PathOf("a.bin"), [](const std::string&) { return true; }), "");
}
