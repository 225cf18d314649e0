// The categories pane in the main window: filing downloads by dropping them
// on a category, moving a category below another, deleting one with its
// sub-categories, the category editor for adding and renaming, and the
// list's selection kept while the user moves between nodes.
#include "MainWindowFixture.h"
#include "support/WaitFor.h"

#include "core/IndependentGeneralFunctions.h"
#include "manager/Categories.h"
#include "manager/DownloadListModel.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/CategoryEditor.h"
#include "widgets/CategoryTreeView.h"
#include "widgets/DownloadListView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

namespace kalvo {
namespace {

// Drives the tree named TreeView_Categories by its visible texts. cat.dat in the isolated home
// folder holds the saved category tree.
class CategoriesPaneTest : public test::MainWindowFixture {
protected:
    std::string CatFile() const { return HomeDir() + "/cat.dat"; }

    // Returns the first node anywhere in the tree whose display text matches exactly, or an
    // invalid index when no node matches.
    QModelIndex NodeIndex(const QString& text) const
    {
        auto* tree = Find<QTreeView>("TreeView_Categories");
        const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                           Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }

    // Drops `mime` with `data` on the node as a drag from the list or the tree would.
    void DropOn(const QString& node, const char* mime, const QByteArray& data) const
    {
        auto* tree = Find<QTreeView>("TreeView_Categories");
        const QModelIndex target = NodeIndex(node);
        ASSERT_TRUE(target.isValid()) << node.toStdString();
        QMimeData content;
        content.setData(mime, data);
        // The drop goes where the drag entered, as the desktop's drag delivers it.
        const QPoint at = tree->visualRect(target).center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &content, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &content, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &drop);
    }

    QString Current() const { return Find<QTreeView>("TreeView_Categories")->currentIndex().data().toString(); }

    // The texts of a node's children.
    QStringList Children(const QString& node) const
    {
        const QModelIndex parent = NodeIndex(node);
        QStringList texts;
        for (int row = 0; row < parent.model()->rowCount(parent); ++row)
            texts << parent.model()->index(row, 0, parent).data().toString();
        return texts;
    }
};

// The field is looked up by object name and dereferenced directly, so the name must exist in the
// editor.
QLineEdit& Field(TForm_AddCategory& editor, const char* name)
{
    return *editor.findChild<QLineEdit*>(name);
}

// A field's error label has the field's name followed by "_Error". A hidden or missing label reads
// as no error.
QString Error(TForm_AddCategory& editor, const char* field)
{
    auto* label = editor.findChild<QLabel*>(QString(field) + "_Error");
    return label && label->isVisible() ? label->text() : QString();
}

TEST_F(CategoriesPaneTest, DroppedDownloadsAreFiledUnderTheCategoryAndSaved)
{
    PrepareProgramFolder();
    Start();
    ClickRow("paused.bin");
    ClickRow("done.bin", Qt::ControlModifier);
    // Two selected rows are dropped on Programs in the list's own row format. Both stored records
    // must get the category, and the target node becomes the current one.
    DropOn("Programs", kDownloadRowsMime, "2");
    EXPECT_EQ("Programs", StoredValue("PAUSED01", "Category"));
    EXPECT_EQ("Programs", StoredValue("DONE0001", "Category"));
    EXPECT_EQ("Programs", Current()) << "the target node is selected";
    QStringList listed = Listed();
    listed.sort();
    EXPECT_EQ(QStringList({"done.bin", "paused.bin"}), listed);

    // Refused: the node already shown, a state node. "All" takes the category away.
    for (const QString& refused : {QString("Programs"), QString("Paused")}) {
        ClickCategory("Programs");
        ClickRow("paused.bin");
        DropOn(refused, kDownloadRowsMime, "1");
        EXPECT_EQ("Programs", StoredValue("PAUSED01", "Category")) << refused.toStdString();
    }
    DropOn("All", kDownloadRowsMime, "1");
    EXPECT_EQ("", StoredValue("PAUSED01", "Category"));
    EXPECT_EQ("Programs", StoredValue("DONE0001", "Category"));
}

TEST_F(CategoriesPaneTest, ACategoryDraggedOntoAnotherIsStoredBelowIt)
{
    PrepareProgramFolder();
    Start();
    TCategoryList& categories = services_->Categories();
    // A category drag names its node by the node's absolute index in the tree, and that number is
    // sent as the drop payload.
    const int music = categories.Tree().AbsoluteIndex(categories.FindCategoryNode(categories.GetByName("Music")));
    const int programs = categories.Tree().AbsoluteIndex(categories.FindCategoryNode(categories.GetByName("Programs")));
    DropOn("Programs", kCategoryNodeMime, QByteArray::number(music));
    EXPECT_EQ(QStringList({"Programs"}), Children("Categories"));
    EXPECT_EQ(QStringList({"Music"}), Children("Programs"));
    // The saved form has one tab-separated line per category. Each level below the top adds a
    // leading tab, so Music appears under Programs.
    const std::string moved = "Programs\texe\tNo\t\tNo\r\n\tMusic\tmp3\tNo\t\tNo\r\n";
    EXPECT_EQ(moved, test::ReadFileOrEmpty(CatFile()));

    // Not below its own sub-category, nor onto a fixed node.
    DropOn("Music", kCategoryNodeMime, QByteArray::number(programs - 1));
    DropOn("History", kCategoryNodeMime, QByteArray::number(music));
    EXPECT_EQ(moved, test::ReadFileOrEmpty(CatFile()));
    Stop();
    Start();
    EXPECT_EQ(QStringList({"Music"}), Children("Programs"));
}

TEST_F(CategoriesPaneTest, DeletingACategoryAsksOnceAndTakesItsSubCategories)
{
    PrepareProgramFolder();
    // The leading tab makes Live a sub-category of Music.
    WriteFile("home/cat.dat", "Music\tmp3\tNo\t\tNo\r\n\tLive\tflac\tNo\t\tNo\r\nPrograms\texe\tNo\t\tNo\r\n");
    Start();
    ClickCategory("Music");
    auto* tree = Find<QTreeView>("TreeView_Categories");
    // The first answer is no: the question is asked once and the tree stays the same. The second
    // answer, yes, removes Music and Live from the tree, from the category list and from the file.
    boxes_.Answers = {false};
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(QStringList({"Are you sure that you want to delete the category: Music and it's sub-categories?"}),
              boxes_.Questions);
    EXPECT_EQ(QStringList({"Music", "Programs"}), Children("Categories"));

    boxes_.Answers = {true};
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(QStringList({"Programs"}), Children("Categories"));
    EXPECT_FALSE(NodeIndex("Live").isValid());
    EXPECT_EQ(nullptr, services_->Categories().GetByName("Live"));
    EXPECT_EQ("Programs\texe\tNo\t\tNo\r\n", test::ReadFileOrEmpty(CatFile()));
    // The download filed there keeps its record, and the list shows it under All.
    EXPECT_EQ("Music", StoredValue("SONG0001", "Category"));
    ClickCategory("All");
    EXPECT_TRUE(Listed().contains("song.mp3"));
}

TEST_F(CategoriesPaneTest, TheEditorShowsProblemsBesideTheFieldsAndAddsASubCategory)
{
    PrepareProgramFolder();
    WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    WriteString(section::Options, key::Extensions, "mp3 wav");
    // The new category's "Show Download Complete dialog" starts as the setting says.
    WriteBool(section::Options, key::ShowCompletedDialog, true);
    Start();
    ClickCategory("Music");
    boxes_.Answers = {true};
    // The callback runs its checks while the editor is open.
    WithModal<TForm_AddCategory>("AddCategory2", [&](TForm_AddCategory& editor) {
        QPushButton* ok = editor.findChild<QPushButton*>("Button_OK");
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ("Please type a category name.", Error(editor, "Edit_CategoryName").toStdString());
        EXPECT_EQ("", Field(editor, "Edit_CategoryName").text().toStdString()) << "the field keeps what was typed";
        Field(editor, "Edit_CategoryName").setText("Live");
        // These extensions are added to the global Extensions setting, which becomes "mp3 wav flac
        // mp" below.
        Field(editor, "Edit_CategoryExtensions").setText("flac mp");
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ("", Error(editor, "Edit_CategoryName").toStdString());
        EXPECT_EQ("Please choose a directory.", Error(editor, "Edit_DefaultDirectory").toStdString());
        EXPECT_EQ("", Field(editor, "Edit_DefaultDirectory").text().toStdString());
        // A relative folder name is placed under the default download folder. That folder does not
        // exist yet, so the queued yes answer to the creation question makes it.
        Field(editor, "Edit_DefaultDirectory").setText("live recordings");
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_FALSE(editor.isVisible());
    });
    const std::string folder = PathOf("downloads/live recordings");
    EXPECT_EQ(
        QStringList({"The directory " + QString::fromStdString(folder) + " doesn't exist. Do you want to create it?"}),
        boxes_.Questions);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(QStringList({"Live"}), Children("Music")) << "a selected category gets a sub-category";
    // Auto-save starts checked while the save dialog is switched off.
    EXPECT_EQ("Music\tmp3\tNo\t\tNo\r\n\tLive\tflac mp\tYes\t" + folder + "/\tYes\r\nPrograms\texe\tNo\t\tNo\r\n",
              test::ReadFileOrEmpty(CatFile()));
    EXPECT_EQ("mp3 wav flac mp", ReadSetting(setting::Extensions));
    EXPECT_EQ("Music", Current().toStdString()) << "the selection stays";
}

TEST_F(CategoriesPaneTest, RenamingACategoryRenamesItsNodeFileAndDownloads)
{
    PrepareProgramFolder();
    const std::string songs = PathOf("songs");
    std::filesystem::create_directories(songs);
    Start();
    ClickCategory("Music");
    WithModal<TForm_AddCategory>("EditCategory2", [&](TForm_AddCategory& editor) {
        EXPECT_EQ("Music", Field(editor, "Edit_CategoryName").text().toStdString());
        // The stored extensions come back with a trailing space.
        EXPECT_EQ("mp3 ", Field(editor, "Edit_CategoryExtensions").text().toStdString());
        // Another category's name (in any case) is refused.
        Field(editor, "Edit_CategoryName").setText("programs");
        Field(editor, "Edit_DefaultDirectory").setText(QString::fromStdString(songs));
        // Calling accept() directly runs the checks. The editor stays visible when they fail and
        // hides when they pass.
        editor.accept();
        EXPECT_EQ(QStringList({"A category named programs already exists."}), boxes_.Warnings);
        EXPECT_TRUE(editor.isVisible());
        Field(editor, "Edit_CategoryName").setText("Songs");
        editor.accept();
        EXPECT_FALSE(editor.isVisible());
    });
    EXPECT_EQ(QStringList({"Programs", "Songs"}), Children("Categories"));
    // The renamed node sorts after Programs, its folder is saved with a trailing slash, and the
    // record filed under Music now names Songs.
    EXPECT_EQ("Programs\texe\tNo\t\tNo\r\nSongs\tmp3\tNo\t" + songs + "/\tNo\r\n", test::ReadFileOrEmpty(CatFile()));
    EXPECT_EQ("Songs", StoredValue("SONG0001", "Category"));
    Stop();
    Start();
    ClickCategory("Songs");
    EXPECT_EQ(QStringList({"song.mp3"}), Listed()) << "the download is still filed there after a restart";
}

TEST_F(CategoriesPaneTest, MovingBetweenNodesKeepsTheSelectedDownloadsThatStayListed)
{
    PrepareProgramFolder();
    Start();
    ClickRow("paused.bin");
    ClickRow("song.mp3", Qt::ControlModifier);
    // Returns the file names of the selected records, sorted so the check does not depend on the
    // order of selection.
    const auto selected = [&] {
        QStringList names;
        for (const TLocalDownloadInfo* record : window_->ListModel().GetSelectedFromList())
            names << QString::fromStdString(NameOf(record->LocalFileName));
        names.sort();
        return names;
    };
    ClickCategory("Paused");
    EXPECT_EQ(QStringList({"paused.bin", "song.mp3"}), selected());
    // Music lists only song.mp3, so paused.bin leaves the selection and the current row must be
    // song.mp3.
    ClickCategory("Music");
    EXPECT_EQ(QStringList({"song.mp3"}), selected());
    EXPECT_EQ("song.mp3",
              window_->ListView().currentIndex().siblingAtColumn(ColFileName).data().toString().toStdString());
    // A view without any of them selects its first row.
    ClickCategory("Programs");
    // Programs lists neither of the two selected downloads, so after it, All must show exactly one
    // selected row.
    ClickCategory("All");
    EXPECT_EQ(1, selected().size());
}

TEST_F(CategoriesPaneTest, EditorAndMenusSpeakGerman)
{
    // The language and translation file are written before Start, so the window is built with the
    // German texts.
    WriteString(section::Options, key::CurrentLanguage, "Deutsch");
    WriteString(section::Options, key::TranslationFile, "Deutsch.kvt");
    PrepareProgramFolder();
    Start();
    EXPECT_EQ("&Kategorien", Find<QMenu>("Categories1")->title().toStdString());
    EXPECT_EQ("Dateiname", window_->ListModel().headerData(ColFileName, Qt::Horizontal).toString().toStdString());
    // The root categories node is found under its translated name.
    ClickCategory("Kategorien");
    WithModal<TForm_AddCategory>("AddCategory2", [&](TForm_AddCategory& editor) {
        EXPECT_EQ("Kategorie hinzufügen", editor.windowTitle().toStdString());
        EXPECT_EQ("Abbrechen", editor.findChild<QPushButton*>("Button_Cancel")->text().toStdString());
        editor.accept();
        EXPECT_EQ("Bitte geben Sie einen Namen für die Kategorie ein.",
                  Error(editor, "Edit_CategoryName").toStdString());
    });
}

}  // namespace
}  // namespace kalvo
