// The download list in the main window, driven as a user drives it: what
// rows in each state show and allow, the keys and double-click on a row,
// the column menus, the stored sort order, and a running download's row
// refreshed on its own while the user's selection stays.
#include "MainWindowFixture.h"
#include "support/LoopbackListener.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/ListCommands.h"
#include "ui/TextViewer.h"
#include "widgets/DownloadListDelegate.h"
#include "widgets/DownloadListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>

namespace kalvo {
namespace {

using DownloadListViewTest = test::MainWindowFixture;

// Colours of the standard theme.
const QColor kDoneGreen(0, 128, 0), kPausedOlive(128, 128, 0);

TEST_F(DownloadListViewTest, RowsShowTheirStateAndAllowTheirCommands)
{
    // The records are written before Start, so the window finds all four when it loads; each kind
    // of row (finished archive, finished text file, paused with partial bytes, scheduled) gets one
    // case below.
    WriteRecord("ZIP00001", {{"URL", "http://example.org/setup.zip"},
                             {"LocalFileName", WriteFile("setup.zip", "PK")},
                             {"Status", "Done"},
                             {"FileSize", "2"}});
    WriteRecord("TEXT0001", {{"URL", "http://example.org/notes.txt"},
                             {"LocalFileName", WriteFile("notes.txt", "hello")},
                             {"Status", "Done"},
                             {"FileSize", "5"}});
    WriteRecord("PAUSED01", {{"URL", "http://example.org/paused.bin"},
                             {"LocalFileName", PathOf("paused.bin")},
                             {"Status", "Paused"},
                             {"FileSize", "3000"}});
    // The paused row's expected Completed "3 B" matches these three bytes, while its Total "3 kB"
    // comes from the FileSize of 3000.
    std::ofstream(Partial() + "/PAUSED01.0") << "abc";
    // This record has no FileSize and no partial file, so its row expects "0 B" completed and
    // "Unknown" total.
    WriteRecord(
        "LATER001",
        {{"URL", "http://example.org/later.iso"}, {"LocalFileName", PathOf("later.iso")}, {"Status", "Scheduled"}});
    TForm_Main& window = Start();
    const struct {
        const char* file;
        const char* status;
        const char* completed;
        const char* total;
        QColor color;
        // The seven flags are compared as one TRowCommands value with the focused row's commands,
        // so any flag out of step fails the whole case.
        TRowCommands commands;  // Extract, Install, Pause, Resume, Schedule, ViewAsText, ReDownload
    } cases[] = {
        {"setup.zip", "Done", "2 B", "2 B", kDoneGreen, {true, false, false, false, false, true, true}},
        {"notes.txt", "Done", "5 B", "5 B", kDoneGreen, {false, false, false, false, false, true, true}},
        {"paused.bin", "Paused", "3 B", "3 kB", kPausedOlive, {false, false, true, true, true, false, true}},
        {"later.iso", "Scheduled", "0 B", "Unknown", kPausedOlive, {false, false, true, true, true, false, true}},
    };
    const TDownloadListModel& model = window.ListModel();
    for (const auto& c : cases) {
        ClickRow(c.file);
        // The view's row number is used directly on the list model, which assumes the view shows
        // that model's rows in the same order.
        const QModelIndex focused = window.ListView().currentIndex();
        EXPECT_EQ(c.status, model.index(focused.row(), ColStatus).data().toString().toStdString()) << c.file;
        EXPECT_EQ(c.completed, model.index(focused.row(), ColCompleted).data().toString().toStdString()) << c.file;
        EXPECT_EQ(c.total, model.index(focused.row(), ColTotal).data().toString().toStdString()) << c.file;
        // The colour is not a model role: the row gives an image index and the delegate maps it to
        // a text colour, green for Done and olive for Paused and Scheduled.
        const int image = focused.data(TDownloadListModel::ImageIndexRole).toInt();
        EXPECT_EQ(c.color, window.ListView().Delegate().TextColor(image)) << c.file;
        EXPECT_EQ(c.commands, window.ListCommands().Commands()) << c.file;
    }
}

TEST_F(DownloadListViewTest, KeysAndDoubleClickActOnTheFocusedRow)
{
    // The desktop's opener is a script that notes what it was asked to open.
    const std::string opened = PathOf("opened.txt");
    // printf without a newline leaves the file holding exactly the path, so the later comparison
    // can be a plain string equality.
    WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n");
    // owner_all gives the owner read, write and execute, so the script can be run as a command.
    std::filesystem::permissions(PathOf("bin/xdg-open"), std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // Putting the script's folder first makes it win the PATH lookup; the old value is restored
    // once the double-click has been checked.
    qputenv("PATH", QByteArray::fromStdString(PathOf("bin")) + ":" + path);
    test::LoopbackListener silent;  // takes the connection and never answers
    WriteRecord("TEXT0001", {{"URL", "http://example.org/notes.txt"},
                             {"LocalFileName", WriteFile("notes.txt", "hello viewer")},
                             {"Status", "Done"},
                             {"FileSize", "12"}});
    // Pointing the paused download at the silent listener keeps the job started by Enter connected
    // with no reply, so Downloaders() is not empty when it is checked.
    WriteRecord("PAUSED01", {{"URL", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/paused.bin"},
                             {"LocalFileName", PathOf("paused.bin")},
                             {"Status", "Paused"}});
    std::ofstream(Partial() + "/PAUSED01.0") << "abc";
    TForm_Main& window = Start();
    QTreeView& list = window.ListView();

    ClickRow("notes.txt");
    QTest::keyClick(&list, Qt::Key_F3);
    TForm_Viewer* viewer = nullptr;
    // When several viewers are open, the last match in the top-level list is the one used.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<TForm_Viewer*>(top))
            viewer = found;
    ASSERT_NE(nullptr, viewer) << "F3 opens the text viewer";
    EXPECT_EQ("notes.txt", viewer->windowTitle().toStdString());
    EXPECT_EQ("hello viewer", viewer->Text().toPlainText().toStdString());
    viewer->close();

    // Mouse events go to the viewport, at the centre of the focused row's rectangle in viewport
    // coordinates.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.currentIndex()).center());
    // The opener runs as a separate process, so its output file is polled for instead of read at
    // once.
    EXPECT_TRUE(test::WaitFor([&] { return std::filesystem::exists(opened); })) << "a finished file is opened";
    EXPECT_EQ(PathOf("notes.txt"), test::ReadFileOrEmpty(opened));
    qputenv("PATH", path);

    ClickRow("paused.bin");
    QTest::keyClick(&list, Qt::Key_Return);
    TDownloadSystem& system = services_->System();
    ASSERT_TRUE(test::WaitFor([&] { return !system.Downloaders().empty(); })) << "Enter starts a paused download";

    // Delete asks while the download is not done; No keeps it.
    boxes_.Answers = {false, true};
    // The first Delete takes the queued No and the second the Yes, so after both the row and its
    // partial file are gone.
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(QStringList({"One or more of the files are not downloaded. Delete anyway?"}), boxes_.Questions);
    EXPECT_TRUE(Listed().contains("paused.bin"));
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_TRUE(test::WaitFor([&] { return !Listed().contains("paused.bin"); }));
    EXPECT_TRUE(test::WaitFor([&] { return !std::filesystem::exists(Partial() + "/PAUSED01.0"); }));
    // Neither the partial data file nor a .dat file for the record remains.
    EXPECT_FALSE(std::filesystem::exists(Partial() + "/PAUSED01.dat"));

    // A finished download leaves the list without a question; its file stays.
    boxes_.Questions.clear();
    ClickRow("notes.txt");
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_TRUE(boxes_.Questions.isEmpty());
    EXPECT_EQ(QStringList(), Listed());
    // Removing a finished row touches only the list; the downloaded file is still on disk.
    EXPECT_TRUE(std::filesystem::exists(PathOf("notes.txt")));
}

TEST_F(DownloadListViewTest, TheTextViewerShowsTheStartOfALongFileAndSaysItIsCut)
{
    // Each line is 99 x's plus a newline, 100 bytes; the loop stops at the first size of at least
    // 9 MiB (9437184), that is 94372 lines or 9437200 bytes, above the viewer's 8 MiB limit.
    const std::string line(99, 'x');
    std::string text;
    while (text.size() < 9u * 1024 * 1024)
        text += line + "\n";
    WriteRecord("TEXT0001", {{"URL", "http://example.org/long.txt"},
                             {"LocalFileName", WriteFile("long.txt", text)},
                             {"Status", "Done"},
                             {"FileSize", std::to_string(text.size())}});
    TForm_Main& window = Start();
    ClickRow("long.txt");
    QTest::keyClick(&window.ListView(), Qt::Key_F3);
    TForm_Viewer* viewer = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<TForm_Viewer*>(top))
            viewer = found;
    ASSERT_NE(nullptr, viewer);
    const QString shown = viewer->Text().toPlainText();
    // The allowance of 200 characters covers the notice appended after the first 8 MiB; the text
    // is ASCII, so characters equal bytes.
    EXPECT_LT(shown.size(), 8 * 1024 * 1024 + 200);
    EXPECT_TRUE(shown.endsWith("[The file is longer; only its first 8 MiB are shown.]"));
    viewer->close();
}

TEST_F(DownloadListViewTest, HeaderMenuAndViewColumnsStayInStep)
{
    TForm_Main& window = Start();
    QHeaderView& header = *window.ListView().header();
    // Columns1 is the View > Columns menu; its actions are indexed by the column constants, as the
    // Time Added check below shows.
    auto* columns = window.findChild<QMenu*>("Columns1");
    ASSERT_NE(nullptr, columns);
    auto checks = [&] {
        // Emitting aboutToShow makes the menu refresh its check marks from the header before they
        // are read, as happens when a user opens it.
        emit columns->aboutToShow();
        std::vector<bool> checked;
        for (QAction* entry : columns->actions())
            checked.push_back(entry->isChecked());
        return checked;
    };
    // Time Added and Description are hidden until shown.
    EXPECT_EQ(checks(), (std::vector<bool>{true, true, true, true, true, true, false, true, false}));
    EXPECT_EQ("Time Added", columns->actions()[ColTimeAdded]->text().toStdString());

    QMenu headerMenu;
    // A second menu built from the same header acts on the same sections, so a change through one
    // must show in the other.
    FillColumnsMenu(headerMenu, header);
    headerMenu.actions()[ColKbps]->trigger();
    EXPECT_TRUE(header.isSectionHidden(ColKbps));
    EXPECT_FALSE(checks()[ColKbps]) << "View > Columns follows the header's menu";
    columns->actions()[ColTimeAdded]->trigger();
    EXPECT_FALSE(header.isSectionHidden(ColTimeAdded));

    // The last visible column cannot be hidden.
    for (int column = 0; column < ListColumnCount; ++column) {
        checks();
        if (column != ColSavePath && columns->actions()[column]->isChecked())
            columns->actions()[column]->trigger();
    }
    checks();
    // Only Save Path is left visible, and its entry is disabled so it cannot be hidden too.
    EXPECT_EQ(1, header.count() - header.hiddenSectionCount());
    EXPECT_FALSE(columns->actions()[ColSavePath]->isEnabled());
}

TEST_F(DownloadListViewTest, SortDirectionIsStoredAndTheRowsFollowItAtTheNextStart)
{
    PrepareProgramFolder();
    Start();
    auto* header = Find<QTreeView>("VDT_Downloads")->header();
    // A point 5 pixels into the Total section, halfway down the header.
    const QPoint total(header->sectionViewportPosition(ColTotal) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, total);
    // The second click on the same section reverses the first, leaving a descending sort.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, total);
    EXPECT_EQ(Qt::DescendingOrder, header->sortIndicatorOrder());
    // 1000 B, 5 B, and the unknown size of song.mp3 last.
    const QStringList descending = {"paused.bin", "done.bin", "song.mp3"};
    EXPECT_EQ(descending, Listed());
    Stop();

    // A fresh window reads the stored sort section and order, so the header is looked up again
    // instead of reusing the old pointer.
    Start();
    auto* restored = Find<QTreeView>("VDT_Downloads")->header();
    EXPECT_EQ(ColTotal, restored->sortIndicatorSection());
    EXPECT_EQ(Qt::DescendingOrder, restored->sortIndicatorOrder());
    EXPECT_EQ(descending, Listed());
}

TEST_F(DownloadListViewTest, ARunningDownloadRefreshesOnlyItsOwnRowAndTheSelectionStays)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    PrepareProgramFolder();
    WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    TForm_Main& window = Start({QString::fromStdString(slow + "/random-10m.bin")});
    TDownloadSystem& system = services_->System();
    // Waits until exactly one record is downloading and has received bytes, so refreshes of its
    // row are already coming in.
    ASSERT_TRUE(test::WaitFor([&] {
        const TLDIList running = system.DownloadingRecords();
        return running.Count() == 1 && system.Snapshot(*running.Get(0)).BytesDone > 0 &&
               running.Get(0)->Status() == StatusDownloading;
    }));
    ClickRow("done.bin");
    // The Control modifier adds the second row to the selection instead of replacing it.
    ClickRow("paused.bin", Qt::ControlModifier);

    TDownloadListModel& model = window.ListModel();
    // The spies are attached after the selection is made, so they record only the running
    // download's refreshes.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(test::WaitFor([&] { return changed.count() >= 3; }));
    const int running = model.AssociatedRow(system.DownloadingRecords().Get(0));
    EXPECT_EQ(0, resets.count());
    EXPECT_EQ(0, inserted.count());
    EXPECT_EQ(0, removed.count());
    for (const QList<QVariant>& change : changed) {
        // Both corners of every dataChanged signal must be the running row: each refresh covers
        // one row, not a range or the whole list.
        EXPECT_EQ(running, change[0].toModelIndex().row());
        EXPECT_EQ(running, change[1].toModelIndex().row()) << "one row per refresh";
    }
    QStringList selected;
    for (const TLocalDownloadInfo* record : model.GetSelectedFromList())
        selected << QString::fromStdString(NameOf(record->LocalFileName));
    // Sorted because the selection's order is not part of what is checked.
    selected.sort();
    EXPECT_EQ(QStringList({"done.bin", "paused.bin"}), selected);

    // The bars go and come back with the setting, without a restart.
    const QModelIndex status = model.index(running, ColStatus);
    // ApplyListSettings rereads the bar setting, so the delegate's answer changes without
    // restarting the window.
    EXPECT_TRUE(window.ListView().Delegate().ShowsBars(status));
    WriteBool(section::Options, key::DrawProgressBars, false);
    window.ApplyListSettings();
    EXPECT_FALSE(window.ListView().Delegate().ShowsBars(status));
}

TEST_F(DownloadListViewTest, DraggedRowsCarryTheirAddressesAndTheMarkOfOurRows)
{
    PrepareProgramFolder();
    TForm_Main& window = Start();
    ClickRow("paused.bin");
    ClickRow("song.mp3", Qt::ControlModifier);
    // The mime data is taken into a unique_ptr; the addresses are sorted because the selection's
    // order is not checked.
    std::unique_ptr<QMimeData> data(DownloadRowsMimeData(window.ListModel().GetSelectedFromList()));
    ASSERT_NE(nullptr, data);
    QStringList addresses;
    for (const QUrl& url : data->urls())
        addresses << url.toString();
    addresses.sort();
    EXPECT_EQ(QStringList({"http://example.org/paused.bin", "http://example.org/song.mp3"}), addresses);
    EXPECT_TRUE(data->hasFormat(kDownloadRowsMime));
    // An empty row list gives no mime data at all.
    EXPECT_EQ(nullptr, DownloadRowsMimeData(TLDIList()));
}

TEST_F(DownloadListViewTest, HidingTheCategoriesShowsEveryDownloadAndIsStored)
{
    PrepareProgramFolder();
    Start();
    // Music is selected first, so the list is filtered when the pane is hidden.
    ClickCategory("Music");
    QAction* categories = Find<QAction>("Categories2");
    ASSERT_TRUE(categories->isChecked());
    categories->trigger();
    EXPECT_TRUE(Find<QTreeView>("TreeView_Categories")->isHidden());
    EXPECT_FALSE(ReadSetting(setting::ShowCategories));
    EXPECT_EQ(3, Listed().size()) << "All is selected while the pane is hidden";
    Stop();
    // After a restart the hidden pane, its unchecked action and the full list are all read back
    // from the stored setting.
    Start();
    EXPECT_TRUE(Find<QTreeView>("TreeView_Categories")->isHidden());
    EXPECT_FALSE(Find<QAction>("Categories2")->isChecked());
    EXPECT_EQ(3, Listed().size());
}

}  // namespace
}  // namespace kalvo
