/*
 * Tests categories and the list that keeps them in cat.dat. A TCategory holds a name, a
 * blank-separated extension list, a save folder and two Yes/No flags, and toString gives its
 * tab-separated file line. New categories take their flags from the Options settings.
 * TCategoryList reads the file into a flat list in file order and builds a tree under the
 * Categories root, where leading tabs give the depth and each level is sorted without regard to
 * case. Saving walks that tree, so only categories with a node are written, and the drop rules
 * decide which tree nodes take dragged downloads and categories.
 */
#include "manager/Categories.h"
#include "core/AtomicFile.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace kalvo;
using namespace std::string_literals;

namespace {

// Returns the texts of a node's children in order, so one expectation can compare a whole level of
// the tree.
std::vector<std::string> Texts(const TTreeNode* node)
{
    std::vector<std::string> texts;
    for (int i = 0; i < node->Count(); ++i)
        texts.push_back(node->Child(i)->Text);
    return texts;
}

// Returns category names in the given order, for comparing results such as GetSubCategories.
std::vector<std::string> Names(const std::vector<TCategory*>& categories)
{
    std::vector<std::string> names;
    for (const TCategory* c : categories)
        names.push_back(c->Name());
    return names;
}

// Builds a named category with an extension list and returns it as a unique_ptr, which Add and
// AddCategory take over.
std::unique_ptr<TCategory> MakeCategory(const std::string& name, const std::string& exts)
{
    auto category = std::make_unique<TCategory>();
    category->SetName(name);
    category->SetExtensions(exts);
    return category;
}

}  // namespace

// --- TCategory -------------------------------------------------------------

TEST(CategoryTest, SetExtensionsSplitsAtBlanks)
{
    // Each text is split into pieces at blanks, tabs and line breaks. A leading or trailing run of
    // blanks leaves an empty piece at that end, and an empty text leaves no pieces.
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"mp3 wav", {"mp3", "wav"}},
        {"mp3   wav", {"mp3", "wav"}},  // runs of blanks count as one
        {" mp3", {"", "mp3"}},          // a leading blank gives an empty first piece
        {"zip  ", {"zip", ""}},
        {"", {}},
        {"r0*", {"r0*"}},
        {"a\tb\r\nc", {"a", "b", "c"}},  // tabs and line breaks separate like blanks
    };
    for (const auto& c : cases) {
        TCategory category;
        // The list set first shows that each call replaces the pieces: "" after "old list" gives
        // none.
        category.SetExtensions("old list");
        category.SetExtensions(c.text);
        EXPECT_EQ(category.Extensions(), c.pieces) << "'" << c.text << "'";
    }
}

TEST(CategoryTest, BelongsToCategoryComparesTheLastExtensionWithoutCase)
{
    // Only the part after the last dot of the file name itself is compared, without case and
    // literally.
    TCategory music;
    music.SetExtensions("mp3 wav");
    const struct {
        std::string file;
        bool belongs;
    } cases[] = {
        {"Song.MP3", true},  {"/home/me/Downloads/x.WaV", true}, {"song.mp3.part", false},
        {"song", false},     {"/music.mp3/readme", false},  // a dot in a folder name is no extension
        {"song.mp3 ", true},                                // blanks around the extension are trimmed
        {"song.mp*", false},                                // no wildcards
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(music.BelongsToCategory(c.file), c.belongs) << c.file;

    TCategory plain;
    // "txt " splits into "txt" and an empty piece. The empty piece matches a name with no dot,
    // such as README, while "notes.md" matches neither piece.
    plain.SetExtensions("txt ");  // the empty piece takes files without extension
    EXPECT_TRUE(plain.BelongsToCategory("README"));
    EXPECT_TRUE(plain.BelongsToCategory("notes.TXT"));
    EXPECT_FALSE(plain.BelongsToCategory("notes.md"));
}

// A slash is appended only when the folder is non-empty and lacks one.
TEST(CategoryTest, SaveFolderGetsATrailingSlash)
{
    TCategory c;
    c.SetSaveFolder("/data/music");
    EXPECT_EQ(c.SaveFolder(), "/data/music/");
    c.SetSaveFolder("/data/music/");
    EXPECT_EQ(c.SaveFolder(), "/data/music/");
    c.SetSaveFolder("");
    EXPECT_EQ(c.SaveFolder(), "");
}

// The line holds the name, the extensions joined by single blanks, AutoSave as Yes or No, the save
// folder, and ShowCompleteDialog as Yes or No. The fields are separated by tabs and the line has
// no ending; this is the cat.dat line format.
TEST(CategoryTest, ToStringIsTheFileLine)
{
    TCategory music;
    music.SetName("Music");
    music.SetExtensions("mp3 wav");
    music.SetSaveFolder("/m");
    music.SetAutoSave(false);
    music.SetShowCompleteDialog(true);
    EXPECT_EQ(music.toString(), "Music\tmp3 wav\tNo\t/m/\tYes");

    // With no extensions and no folder, those fields are empty, leaving two tabs side by side.
    TCategory empty;
    empty.SetName("Docs");
    empty.SetAutoSave(true);
    empty.SetShowCompleteDialog(false);
    EXPECT_EQ(empty.toString(), "Docs\t\tYes\t\tNo");
}

// Each tab, CR and LF becomes one blank, so "\tBad\r\nName\t" becomes " Bad  Name ", with two
// blanks from the CR LF pair.
TEST(CategoryTest, TabsAndLineBreaksCannotEnterAField)
{
    TCategory c;
    c.SetName("\tBad\r\nName\t");
    c.SetExtensions("mp3\tmp4");
    c.SetSaveFolder("/a\tb\nc");
    EXPECT_EQ(c.Name(), " Bad  Name ");
    EXPECT_EQ(c.SaveFolder(), "/a b c/");
    const std::string line = c.toString();
    // Four tabs mean exactly five fields, so the line splits back the same way.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
}

class CategorySettingsTest : public test::IsolatedTest {};

// With nothing stored, a new category has AutoSave off, ShowCompleteDialog on, and no name,
// extensions or folder.
TEST_F(CategorySettingsTest, NewCategoryTakesItsFlagsFromTheSettings)
{
    TCategory byDefault;
    EXPECT_FALSE(byDefault.AutoSave());
    EXPECT_TRUE(byDefault.ShowCompleteDialog());
    EXPECT_TRUE(byDefault.Name().empty() && byDefault.Extensions().empty() && byDefault.SaveFolder().empty());

    // AutoSave is the inverse of ShowSaveDialog and ShowCompleteDialog follows
    // ShowCompletedDialog, both read when the category is constructed.
    WriteBool("Options", "ShowSaveDialog", false);
    WriteBool("Options", "ShowCompletedDialog", false);
    TCategory changed;
    EXPECT_TRUE(changed.AutoSave());
    EXPECT_FALSE(changed.ShowCompleteDialog());
}

// --- TCategoryList and cat.dat ----------------------------------------------

class CategoryListTest : public test::IsolatedTest {
protected:
    // Returns the path of cat.dat inside the isolated directory, which these tests pass to the
    // list's constructor.
    std::string CatFile() const { return PathOf("cat.dat"); }
    std::string WriteCat(const std::string& content) const { return WriteFile("cat.dat", content); }
};

// The file in tree order: alphabetical at every level, sub-categories nested.
const std::string kCatFile = "Documents\tpdf doc\tNo\t/d/\tYes\r\n"
                             "Music\tmp3 wav\tYes\t/m/\tNo\r\n"
                             "\tLive\tflac\tNo\t\tYes\r\n"
                             "\t\tBootlegs\togg\tNo\t/b/\tYes\r\n"
                             "\tStudio\t\tNo\t\tNo\r\n"
                             "Programs\texe zip\tYes\t/p/\tYes\r\n";

// With no file the list is empty and its lookups give null, but the tree still has its Categories
// root.
TEST_F(CategoryListTest, WithoutAFileThereAreNoCategories)
{
    TCategoryList list(CatFile());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetByFileName("song.mp3"), nullptr);
    EXPECT_EQ(list.GetByName("Music"), nullptr);
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_EQ(list.Tree().Categories()->Count(), 0);
    EXPECT_EQ(list.Tree().Categories()->Text, "Categories");
}

// The default constructor reads cat.dat from the home folder of the isolated environment, and
// saving writes back the same bytes.
TEST_F(CategoryListTest, DefaultListReadsTheProgramsCategoryFile)
{
    WriteFile("home/cat.dat", kCatFile);
    TCategoryList list;
    EXPECT_EQ(list.Count(), 6);
    list.SaveToFile();
    EXPECT_EQ(ReadWholeFile(PathOf("home/cat.dat")), kCatFile);
}

// The flat list follows file order whatever the nesting: Documents 0, Music 1, Live 2, Bootlegs 3,
// Studio 4, Programs 5.
TEST_F(CategoryListTest, ReadsEveryLineIntoAFlatList)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    ASSERT_EQ(list.Count(), 6);
    const TCategory* music = list.Get(1);
    EXPECT_EQ(music->Name(), "Music");
    EXPECT_EQ(music->Extensions(), (std::vector<std::string>{"mp3", "wav"}));
    EXPECT_TRUE(music->AutoSave());
    EXPECT_EQ(music->SaveFolder(), "/m/");
    EXPECT_FALSE(music->ShowCompleteDialog());
    EXPECT_EQ(list.Get(3)->Name(), "Bootlegs");  // nesting tabs removed
    EXPECT_TRUE(list.Get(4)->Extensions().empty());
    // Indexes outside 0 to Count minus one give null.
    EXPECT_EQ(list.Get(6), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    // GetByName compares whole names without case, so a prefix does not match.
    EXPECT_EQ(list.GetByName("mUsIc"), music);
    EXPECT_EQ(list.GetByName("Musi"), nullptr);
    // GetByFileName returns the category whose extensions match the file, or null when none does.
    EXPECT_EQ(list.GetByFileName("Track.WAV"), music);
    EXPECT_EQ(list.GetByFileName("Track.txt"), nullptr);
}

// The first line has only four fields and lacks ShowCompleteDialog; its folder still gets the
// trailing slash.
TEST_F(CategoryListTest, FourFieldLineTakesTheFlagFromTheSettings)
{
    WriteCat("Old\tzip\tYes\t/old\r\nNew\tzip\tNo\t/new/\tYes\r\n");
    WriteBool("Options", "ShowCompletedDialog", false);
    TCategoryList list(CatFile());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->SaveFolder(), "/old/");
    // The missing fifth field is taken from ShowCompletedDialog, which is set to false here.
    EXPECT_FALSE(list.Get(0)->ShowCompleteDialog());
    // An explicit Yes in the fifth field wins over the setting.
    EXPECT_TRUE(list.Get(1)->ShowCompleteDialog());
    // The first category in the file wins when two take the same extension.
    EXPECT_EQ(list.GetByFileName("a.zip"), list.Get(0));
}

// The lines are out of order and differ in case, and the tree sorts each level without regard to
// case.
TEST_F(CategoryListTest, TreeIsAlphabeticalWhateverTheFileOrder)
{
    WriteCat("zeta\t\tNo\t\tYes\r\n"
             "Beta\t\tNo\t\tYes\n"  // a bare LF line break is read as well
             "\tsub b\t\tNo\t\tYes\r\n"
             "\tSub A\t\tNo\t\tYes\r\n"
             "alpha\t\tNo\t\tYes\r\n");
    TCategoryList list(CatFile());
    TTreeNode* categories = list.Tree().Categories();
    EXPECT_EQ(Texts(categories), (std::vector<std::string>{"alpha", "Beta", "zeta"}));
    TTreeNode* beta = categories->Child(1);
    EXPECT_EQ(Texts(beta), (std::vector<std::string>{"Sub A", "sub b"}));
    // The Categories root and Beta, which has sub-categories, are expanded; alpha, which has none,
    // is not.
    EXPECT_TRUE(categories->Expanded);
    EXPECT_TRUE(beta->Expanded);
    EXPECT_FALSE(categories->Child(0)->Expanded);
    // The roots after "Categories" keep their place.
    EXPECT_EQ(list.Tree().Root(2)->Text, "Status");
    EXPECT_EQ(list.Tree().Root(3)->Text, "History");
}

// Saving writes the categories in tree order, with one leading tab per level and CRLF endings, so
// a file already in that order comes back byte for byte.
TEST_F(CategoryListTest, SaveRoundTripsTheFileExactly)
{
    WriteCat(kCatFile);
    {
        // The block ends the first list before the file is read and loaded again.
        TCategoryList list(CatFile());
        list.SaveToFile();
    }
    EXPECT_EQ(ReadWholeFile(CatFile()), kCatFile);
    TCategoryList again(CatFile());
    EXPECT_EQ(again.Count(), 6);
    // GetSubCategories lists all descendants depth first: Live, then Live's Bootlegs, then Studio.
    EXPECT_EQ(Names(again.GetSubCategories(again.GetByName("music"))),
              (std::vector<std::string>{"Live", "Bootlegs", "Studio"}));
}

TEST_F(CategoryListTest, AddedCategoryIsSavedAtItsAlphabeticalPlace)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TTreeNode* music = list.FindCategoryNode(list.GetByName("Music"));
    ASSERT_NE(music, nullptr);
    // Adding with false neither writes the file nor creates a tree node; the node comes from
    // InsertCategoryNode.
    TCategory* added = list.Add(MakeCategory("Remix", "mp3"), false);
    EXPECT_EQ(list.Count(), 7);
    // The node is inserted under Music at its alphabetical place among Live and Studio, which
    // gives index 1 and one leading tab in the file.
    TTreeNode* node = list.InsertCategoryNode(music, added->Name());
    EXPECT_EQ(node->Index(), 1);  // between "Live" and "Studio"
    list.SaveToFile();
    EXPECT_EQ(ReadWholeFile(CatFile()), "Documents\tpdf doc\tNo\t/d/\tYes\r\n"
                                        "Music\tmp3 wav\tYes\t/m/\tNo\r\n"
                                        "\tLive\tflac\tNo\t\tYes\r\n"
                                        "\t\tBootlegs\togg\tNo\t/b/\tYes\r\n"
                                        "\tRemix\tmp3\tNo\t\tYes\r\n"
                                        "\tStudio\t\tNo\t\tNo\r\n"
                                        "Programs\texe zip\tYes\t/p/\tYes\r\n");
    // A category without a node is not written; adding with save writes at once.
    list.Add(MakeCategory("Orphan", "iso"), true);
    // Orphan is in the list but has no node, and saving walks the tree, so its line is absent even
    // after the immediate write.
    EXPECT_EQ(ReadWholeFile(CatFile()).find("Orphan"), std::string::npos);
}

// Moving a node takes its sub-categories along and places it among the target's children in
// alphabetical order.
TEST_F(CategoryListTest, MovingACategoryPlacesItAlphabeticallyBelowTheTarget)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TTreeNode* live = list.FindCategoryNode(list.GetByName("Live"));
    TTreeNode* programs = list.FindCategoryNode(list.GetByName("Programs"));
    live->Expanded = true;
    // Live moves to the top level with Bootlegs still under it and keeps its expanded state.
    list.MoveCategoryNode(list.Tree().Categories(), live);
    EXPECT_EQ(live->Parent(), list.Tree().Categories());
    EXPECT_TRUE(live->Expanded);
    EXPECT_EQ(Texts(list.Tree().Categories()), (std::vector<std::string>{"Documents", "Live", "Music", "Programs"}));
    // Documents goes below Programs, so the saved file writes it as a sub-category of Programs
    // with one tab.
    list.MoveCategoryNode(programs, list.FindCategoryNode(list.GetByName("Documents")));
    list.SaveToFile();
    EXPECT_EQ(ReadWholeFile(CatFile()), "Live\tflac\tNo\t\tYes\r\n"
                                        "\tBootlegs\togg\tNo\t/b/\tYes\r\n"
                                        "Music\tmp3 wav\tYes\t/m/\tNo\r\n"
                                        "\tStudio\t\tNo\t\tNo\r\n"
                                        "Programs\texe zip\tYes\t/p/\tYes\r\n"
                                        "\tDocuments\tpdf doc\tNo\t/d/\tYes\r\n");
}

// Both moves must be ignored: Music below its own descendant Bootlegs, and Music below itself.
TEST_F(CategoryListTest, MovingBelowItselfOrItsOwnSubCategoryIsRefused)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TTreeNode* music = list.FindCategoryNode(list.GetByName("Music"));
    TTreeNode* bootlegs = list.FindCategoryNode(list.GetByName("Bootlegs"));
    list.MoveCategoryNode(bootlegs, music);
    list.MoveCategoryNode(music, music);
    EXPECT_EQ(music->Parent(), list.Tree().Categories());
    EXPECT_TRUE(bootlegs->IsBelow(music));
    list.SaveToFile();
    // The file still equals kCatFile, so neither refused move changed the tree.
    EXPECT_EQ(ReadWholeFile(CatFile()), kCatFile);
}

// FindCategoryNode matches a node's text to the category's name with case, unlike GetByName, so a
// separate category named "music" finds no node.
TEST_F(CategoryListTest, FindCategoryNodeMatchesTheNameExactly)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TCategory lower;
    lower.SetName("music");
    EXPECT_EQ(list.FindCategoryNode(&lower), nullptr);
    EXPECT_EQ(list.FindCategoryNode(nullptr), nullptr);
    // A category without a node has no sub-categories.
    EXPECT_TRUE(list.GetSubCategories(&lower).empty());
    EXPECT_EQ(list.FindCategoryNode(list.GetByName("Bootlegs"))->Parent()->Text, "Live");
}

// Remove takes the category out of the list and rewrites the file at once, with no SaveToFile call
// in this test.
TEST_F(CategoryListTest, RemovedCategoryLeavesTheFileButStaysUsable)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TCategory* docs = list.GetByName("Documents");
    list.Remove(docs);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.GetByName("Documents"), nullptr);
    EXPECT_EQ(docs->Name(), "Documents");  // records may still refer to it
    EXPECT_EQ(ReadWholeFile(CatFile()).find("Documents"), std::string::npos);
    // rfind from position 0 checks that the file now starts with Music.
    EXPECT_EQ(ReadWholeFile(CatFile()).rfind("Music", 0), 0u);
}

TEST_F(CategoryListTest, DamagedFileLoadsWhatItCan)
{
    // A line with only a name gets default values for every other field.
    std::string content = "Short\r\n"     // one field only
                          "\r\n\t\t\r\n"  // blank lines
                          "Binary\x01\xff\tbin\tYes\r\n";
    content += std::string(10000, '\t') + "Deep\tdeep\tNo\t\tYes\r\n";  // absurd nesting
    // The string suffix keeps the NUL byte in the text; without it the literal would end at the
    // NUL.
    content += "Nul\0Name\tnul\tNo\t\tYes\r\nTruncated\tz"s;
    WriteCat(content);
    TCategoryList list(CatFile());
    // Blank lines and lines of only tabs give no category, leaving Short, Binary, Deep, the name
    // with a NUL, and Truncated.
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Get(0)->Name(), "Short");
    EXPECT_TRUE(list.Get(0)->Extensions().empty());
    // Missing fields take the defaults: no extensions, and AutoSave off.
    EXPECT_FALSE(list.Get(0)->AutoSave());
    // The Binary line has three fields, so its folder is empty.
    EXPECT_EQ(list.Get(1)->SaveFolder(), "");
    EXPECT_EQ(list.Get(2)->Name(), "Deep");
    EXPECT_EQ(list.Get(3)->Name(), "Nul\0Name"s);
    // The NUL stays in the name, and the remaining fields are read normally.
    EXPECT_TRUE(list.Get(3)->ShowCompleteDialog());
    // The last line has no line ending and still counts.
    EXPECT_EQ(list.Get(4)->Extensions(), std::vector<std::string>{"z"});
    TTreeNode* deep = list.FindCategoryNode(list.Get(2));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->Parent()->Text, "Binary\x01\xff");  // attached below the line before it
    // Saving and reloading the damaged content still gives five categories.
    list.SaveToFile();
    TCategoryList again(CatFile());
    EXPECT_EQ(again.Count(), 5);
}

// The list points into a folder that does not exist, so it loads nothing and its save cannot
// succeed.
TEST_F(CategoryListTest, FailedSaveKeepsTheOldFile)
{
    WriteCat(kCatFile);
    TCategoryList list(PathOf("missing-folder/cat.dat"));
    list.Add(MakeCategory("X", "x"), true);  // cannot be written: contained, no crash
    // The category stays in memory even though the write failed.
    EXPECT_EQ(list.Count(), 1);
    // The real cat.dat, at another path, is untouched.
    EXPECT_EQ(ReadWholeFile(CatFile()), kCatFile);
}

// DeleteCategory removes Music with Live, Bootlegs and Studio from the tree, the list and the
// file, leaving two of the six categories.
TEST_F(CategoryListTest, DeletingACategoryTakesItsSubCategoriesFromTreeMemoryAndFile)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    // These pointers are taken before the delete and read after it.
    TCategory* live = list.GetByName("Live");
    TCategory* bootlegs = list.GetByName("Bootlegs");
    list.DeleteCategory(list.GetByName("Music"));
    EXPECT_EQ(Texts(list.Tree().Categories()), (std::vector<std::string>{"Documents", "Programs"}));
    for (const char* gone : {"Music", "Live", "Bootlegs", "Studio"})
        EXPECT_EQ(list.GetByName(gone), nullptr) << gone;
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(ReadWholeFile(CatFile()), "Documents\tpdf doc\tNo\t/d/\tYes\r\n"
                                        "Programs\texe zip\tYes\t/p/\tYes\r\n");
    // Records that still point at them keep valid objects.
    EXPECT_EQ(live->Name(), "Live");
    EXPECT_EQ(bootlegs->Name(), "Bootlegs");
    // A new category of a deleted one's name is a category of its own.
    list.AddCategory(MakeCategory("Live", "mkv"), list.Tree().Categories());
    // The new Live is a fresh object, not the deleted one found again.
    EXPECT_NE(list.GetByName("Live"), live);
}

// AddCategory nests the new category below a category node, or else below Categories, and writes
// the file at once.
TEST_F(CategoryListTest, AddedCategoryGoesBelowACategoryOrElseBelowCategories)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TTreeNode* studio = list.FindCategoryNode(list.GetByName("Studio"));
    // Takes goes below Studio, two levels deep, so its line gets two tabs.
    list.AddCategory(MakeCategory("Takes", "wav"), studio);
    // "Status" is no category node: the new category goes to the top level.
    list.AddCategory(MakeCategory("Books", "epub"), list.Tree().Status());
    // Reloading from the file confirms that the nesting was written and not only held in the tree.
    EXPECT_EQ(TCategoryList(CatFile()).FindCategoryNode(list.GetByName("Takes"))->Parent()->Text, "Studio");
    EXPECT_EQ(ReadWholeFile(CatFile()), "Books\tepub\tNo\t\tYes\r\n"
                                        "Documents\tpdf doc\tNo\t/d/\tYes\r\n"
                                        "Music\tmp3 wav\tYes\t/m/\tNo\r\n"
                                        "\tLive\tflac\tNo\t\tYes\r\n"
                                        "\t\tBootlegs\togg\tNo\t/b/\tYes\r\n"
                                        "\tStudio\t\tNo\t\tNo\r\n"
                                        "\t\tTakes\twav\tNo\t\tYes\r\n"
                                        "Programs\texe zip\tYes\t/p/\tYes\r\n");
}

// ChangeCategoryInTreeView renames the node whose text equals the old name exactly.
TEST_F(CategoryListTest, ChangeCategoryInTreeViewRenamesTheFirstExactMatch)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    TCategory* live = list.GetByName("Live");
    list.ChangeCategoryInTreeView("live", "Concerts");  // case matters: nothing changes
    EXPECT_EQ(list.FindCategoryNode(live)->Text, "Live");
    // The category is renamed as well, because FindCategoryNode looks nodes up by the category's
    // name.
    live->SetName("Concerts");
    list.ChangeCategoryInTreeView("Live", "Concerts");
    list.SaveToFile();
    EXPECT_NE(ReadWholeFile(CatFile()).find("\tConcerts\tflac"), std::string::npos);
    // A list loaded from the saved file finds the node through the renamed category, still under
    // Music.
    EXPECT_EQ(TCategoryList(CatFile()).FindCategoryNode(live)->Parent()->Text, "Music");
}

// MergeExtensions joins the setting's items and the added ones, lowercased and separated by single
// blanks. It leaves out any added item already present, whatever its case, so "EXE Zip" plus "zip"
// gives "exe zip".
TEST(CategoryTest, MergeExtensionsComparesWholeItems)
{
    const struct {
        const char* setting;
        const char* added;
        const char* merged;
    } cases[] = {
        {"mp3 wav", "mp", "mp3 wav mp"},  // a part of a known item is a new item
        {"mp3 wav", "MP3 ogg", "mp3 wav ogg"},
        {"  exe  zip ", " iso  ", "exe zip iso"},
        {"", "r0* a1*", "r0* a1*"},
        {"exe", "", "exe"},
        {"EXE Zip", "zip", "exe zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeExtensions(c.setting, c.added), c.merged) << c.setting << " + " << c.added;
}

// A dropped download is accepted only on All or on a category node, and only when that node is not
// the one shown.
TEST_F(CategoryListTest, DropRulesForDownloadsAndCategories)
{
    WriteCat(kCatFile);
    TCategoryList list(CatFile());
    const TCategoryTree& tree = list.Tree();
    auto node = [&](const char* name) { return list.FindCategoryNode(list.GetByName(name)); };
    // The second state node under Status, used as a drop target that is not a category.
    TTreeNode* paused = tree.Status()->Child(1);
    const struct {
        const char* what;
        const TTreeNode* target;
        const TTreeNode* selected;
        bool accepted;
    } downloads[] = {
        {"on All", tree.All(), node("Music"), true},
        {"on a category", node("Live"), tree.All(), true},
        {"on the shown node", node("Live"), node("Live"), false},
        {"on All while All is shown", tree.All(), tree.All(), false},
        {"on Categories", tree.Categories(), tree.All(), false},
        {"on a state", paused, tree.All(), false},
        {"on History", tree.History(), tree.All(), false},
        {"on nothing", nullptr, tree.All(), false},
    };
    // AcceptsDownloads takes the tree, the drop target and the node currently shown.
    for (const auto& c : downloads)
        EXPECT_EQ(AcceptsDownloads(tree, c.target, c.selected), c.accepted) << c.what;

    // A dragged category is accepted only when the dragged node is a category and the target is
    // Categories or another category that is neither the dragged node nor below it.
    const struct {
        const char* what;
        const TTreeNode* dragged;
        const TTreeNode* target;
        bool accepted;
    } categories[] = {
        {"below Categories", node("Live"), tree.Categories(), true},
        {"below another category", node("Music"), node("Programs"), true},
        {"below itself", node("Music"), node("Music"), false},
        {"below its own sub-category", node("Music"), node("Bootlegs"), false},
        {"on All", node("Music"), tree.All(), false},
        {"on Status", node("Music"), tree.Status(), false},
        {"on a history span", node("Music"), tree.History()->Child(0), false},
        {"a fixed node", tree.Status(), node("Music"), false},
        {"Categories itself", tree.Categories(), node("Music"), false},
    };
    for (const auto& c : categories)
        EXPECT_EQ(AcceptsCategory(tree, c.dragged, c.target), c.accepted) << c.what;
}
