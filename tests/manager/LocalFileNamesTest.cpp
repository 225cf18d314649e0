/*
 * Checks how a download's local path is chosen from its address, the program's categories and the
 * date-folder option, with settings isolated under the test directory. Each test builds a record
 * from a bare URL, may add categories to a list registered as the program's categories, and
 * compares the paths from AutomaticFileName and DefaultFolderFileName. AutomaticFileName returns
 * an empty name when no rule applies and still sets the record's category. A ClaimedByRecord
 * predicate marks paths as taken without creating files.
 */
#include "manager/LocalFileNames.h"
#include "core/Constants.h"
#include "manager/Categories.h"
#include "manager/GeneralFunctions.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kalvo;

namespace {

class LocalFileNamesTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        InitTranslatedConstants();
        // The trailing slash must not double: every expected path joins Downloads() and the name
        // with a single slash.
        WriteString(section::Options, key::DefaultDownloadDirectory, Downloads() + "/");
        WriteString(section::Options, key::PartialDownloadsDirectory, PathOf("partial"));
        categories_ = std::make_unique<TCategoryList>(PathOf("cat.dat"));
        // The name functions match extensions against this registered list.
        SetProgramCategories(categories_.get());
    }
    void TearDown() override
    {
        // Cleared before the fixture and its list are destroyed, so no global pointer outlives
        // categories_.
        SetProgramCategories(nullptr);
        test::IsolatedTest::TearDown();
    }
    std::string Downloads() const { return PathOf("downloads"); }
    TCategory* AddCategory(const std::string& name, const std::string& exts, const std::string& folder, bool autoSave)
    {
        auto category = std::make_unique<TCategory>();
        category->SetName(name);
        category->SetExtensions(exts);
        category->SetSaveFolder(folder);
        category->SetAutoSave(autoSave);
        // Extensions are separated by blanks, as in "mp3 ogg"; the returned pointer stays owned by
        // categories_ and is what a matched record's Category is compared with.
        return categories_->Add(std::move(category), false);
    }
    std::unique_ptr<TLocalDownloadInfo> Record(const std::string& url)
    {
        return std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>(url), "");
    }

    std::unique_ptr<TCategoryList> categories_;
};

TEST_F(LocalFileNamesTest, WithoutRulesNoNameIsChosenAndTheDefaultFolderServes)
{
    // %20 is decoded and the query dropped: "setup%20v2.exe?x=1" becomes "setup v2.exe".
    auto record = Record("http://example.org/dir/setup%20v2.exe?x=1");
    EXPECT_EQ("", AutomaticFileName(*record, {}));
    EXPECT_EQ(nullptr, record->Category);
    EXPECT_EQ(Downloads() + "/setup v2.exe", DefaultFolderFileName(*record, {}));
}

TEST_F(LocalFileNamesTest, DateFolderIsCreatedBelowTheDownloadFolder)
{
    WriteBool(section::Options, key::DateFolders, true);
    const std::string folder = Downloads() + "/" + GetDateFolderName();
    std::filesystem::create_directories(folder);
    WriteFile("downloads/" + GetDateFolderName() + "/a.zip", "old");

    auto record = Record("http://example.org/a.zip");
    // The date folder already holds a.zip, so the automatic name gets "(1)" before the extension
    // instead of reusing the name.
    EXPECT_EQ(folder + "/a(1).zip", AutomaticFileName(*record, {}));
    auto other = Record("ftp://example.org/pub/b.iso");
    EXPECT_EQ(folder + "/b.iso", AutomaticFileName(*other, {}));
}

TEST_F(LocalFileNamesTest, AutoSaveCategoryFolderWinsOverTheDateFolder)
{
    WriteBool(section::Options, key::DateFolders, true);
    TCategory* music = AddCategory("Music", "mp3 ogg", PathOf("music"), true);
    TCategory* archives = AddCategory("Archives", "zip", PathOf("archives"), false);

    auto song = Record("http://example.org/song.mp3");
    EXPECT_EQ(PathOf("music/song.mp3"), AutomaticFileName(*song, {}));
    EXPECT_EQ(music, song->Category);

    auto archive = Record("http://example.org/a.zip");
    // Archives matches but is not auto-save: the record still gets the category, while the path
    // falls back to the date folder.
    EXPECT_EQ(Downloads() + "/" + GetDateFolderName() + "/a.zip", AutomaticFileName(*archive, {}));
    EXPECT_EQ(archives, archive->Category);
}

TEST_F(LocalFileNamesTest, CategoryWithoutAutoSaveGivesOnlyTheCategory)
{
    TCategory* archives = AddCategory("Archives", "zip", PathOf("archives"), false);
    auto archive = Record("http://example.org/a.zip");
    // With neither date folders nor an auto-save category there is no automatic name, yet the
    // matching category is recorded.
    EXPECT_EQ("", AutomaticFileName(*archive, {}));
    EXPECT_EQ(archives, archive->Category);
}

TEST_F(LocalFileNamesTest, AutoSaveCategoryWithoutFolderSavesInTheDownloadFolder)
{
    AddCategory("Music", "mp3", "", true);
    auto song = Record("http://example.org/song.mp3");
    EXPECT_EQ(Downloads() + "/song.mp3", AutomaticFileName(*song, {}));
}

TEST_F(LocalFileNamesTest, NamesClaimedByRecordsAreAvoided)
{
    AddCategory("Music", "mp3", PathOf("music"), true);
    auto song = Record("http://example.org/song.mp3");
    // Nothing is written to disk: the predicate alone makes music/song.mp3 count as taken, giving
    // song(1).mp3.
    const ClaimedByRecord claimed = [&](const std::string& path) { return path == PathOf("music/song.mp3"); };
    EXPECT_EQ(PathOf("music/song(1).mp3"), AutomaticFileName(*song, claimed));
    // The default-folder name ignores the category folder, and downloads/song.mp3 is not claimed,
    // so it stays plain.
    EXPECT_EQ(Downloads() + "/song.mp3", DefaultFolderFileName(*song, claimed));
}

}  // namespace

TEST_F(LocalFileNamesTest, NamesFromAddressesStayPlainNamesInsideTheFolder)
{
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://example.org/dir/file.iso", "file.iso"}, {"http://example.org/dir/", "Unknown"},
        {"http://example.org/a/..", "Unknown"},          {"http://example.org/.profile", "profile"},
        {"http://example.org/..%20evil", "evil"},        {"ftp://example.org/pub/%20%20", "Unknown"},
    };
    // Traced: "..%20evil" decodes to ".. evil" and loses its leading dots and blank; a name left
    // empty or reduced to ".." becomes "Unknown", so each result stays a plain name inside the
    // download folder.
    for (const auto& c : cases) {
        auto record = Record(c.url);
        EXPECT_EQ(c.name, RemoteFileName(*record)) << c.url;
        EXPECT_EQ(Downloads() + "/" + c.name, DefaultFolderFileName(*record, {})) << c.url;
    }
}
