// The main window over a prepared program folder: what it lists and shows at
// start-up, what its status bar and toolbar do when clicked, and what it
// stores at shut-down and restores on the next start.
#include "MainWindowFixture.h"
#include "support/LoopbackListener.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "core/IniFile.h"
#include "manager/DownloadSystem.h"
#include "manager/ListNode.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/MainWindow.h"
#include "ui/ProgramServices.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <map>

namespace kalvo {
namespace {

using MainWindowTest = test::MainWindowFixture;

// --- Start-up -----------------------------------------------------------------------------

TEST_F(MainWindowTest, StartUpListsTheStoredDownloadsAndShowsTheIdleStatusBar)
{
    PrepareProgramFolder();
    TForm_Main& window = Start();

    // KALVO_VERSION is a string literal, joined at compile time to the title text.
    EXPECT_EQ("Kalvo Downloader " KALVO_VERSION, window.windowTitle().toStdString());
    QStringList listed = Listed();
    // Sorted because only the set of names is checked, not the list's order.
    listed.sort();
    // Four record files were written; DAMAGED1.dat is left out, so three names remain.
    EXPECT_EQ(QStringList({"done.bin", "paused.bin", "song.mp3"}), listed);
    EXPECT_TRUE(std::filesystem::exists(Partial() + "/PAUSED01.0")) << "the part file of a record is kept";
    // Each panel is found through the object name StatusBar_Panel plus its index; these are the
    // idle texts with both switches off and nothing running.
    EXPECT_EQ("Ready", Panel(PanelHint));
    EXPECT_EQ("Hang Up Disabled", Panel(PanelHangUp));
    EXPECT_EQ("Scheduler Disabled", Panel(PanelScheduler));
    EXPECT_EQ("0.0 kB/s", Panel(PanelRate));
    EXPECT_EQ("00:00:00", Panel(PanelTimeLeft));
    EXPECT_EQ("", Panel(PanelEmpty));
    EXPECT_TRUE(boxes_.Questions.isEmpty());
}

// Categories gathers the downloads filed in a category, here only song.mp3 of Music; Paused takes
// paused.bin and song.mp3 by status; Programs has no download.
TEST_F(MainWindowTest, EachCategoryNodeShowsItsDownloads)
{
    PrepareProgramFolder();
    Start();
    const struct {
        const char* node;
        QStringList listed;
    } cases[] = {
        {"Music", {"song.mp3"}},
        {"Programs", {}},
        {"Categories", {"song.mp3"}},
        {"Paused", {"paused.bin", "song.mp3"}},
        {"All", {"done.bin", "paused.bin", "song.mp3"}},
    };
    for (const auto& c : cases) {
        ClickCategory(c.node);
        QStringList listed = Listed();
        listed.sort();
        EXPECT_EQ(c.listed, listed) << c.node;
    }
}

// --- Status bar and toolbar -------------------------------------------------------------------

TEST_F(MainWindowTest, ClicksOnTheSwitchPanelsTurnTheirSettingOverAndShowIt)
{
    WriteBool(section::Options, key::ConnectUsingDialUp, true);
    Start();
    const struct {
        int panel;
        const TBoolSetting* setting;
        const char* on;
        const char* off;
    } cases[] = {
        {PanelHangUp, &setting::DisconnectAfterDownload, "Hang Up Enabled", "Hang Up Disabled"},
        {PanelScheduler, &setting::UseSchedule, "Scheduler Enabled", "Scheduler Disabled"},
    };
    for (const auto& c : cases) {
        auto* label = Find<QLabel>(qPrintable(QString("StatusBar_Panel%1").arg(c.panel)));
        // Two clicks per panel: the first turns a setting that starts off to on, the second turns
        // it back, and each time the stored setting and the panel text must agree.
        for (bool expected : {true, false}) {
            QTest::mouseClick(label, Qt::LeftButton);
            EXPECT_EQ(expected, ReadSetting(*c.setting)) << c.on;
            EXPECT_EQ(expected ? c.on : c.off, Panel(c.panel).toStdString());
        }
    }
}

TEST_F(MainWindowTest, ToolbarHintsReplaceTheIdleTextWhileTheMouseIsOverAButton)
{
    Start();
    const struct {
        const char* button;
        const char* hint;
    } cases[] = {
        {"SpeedButton_Add", "Add a new URL to download"},
        {"SpeedButton_Delete", "Delete all selected files from list (not from disk!)"},
        {"SpeedButton_Config", "Change program settings"},
        {"SpeedButton_Up", "Show small buttons"},
    };
    for (const auto& c : cases) {
        QWidget* button = Find<QWidget>(c.button);
        // Enter and Leave are sent straight to the button, so no real pointer movement is needed.
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(button, &enter);
        EXPECT_EQ(c.hint, Panel(PanelHint).toStdString());
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ("Ready", Panel(PanelHint).toStdString());
    }
}

TEST_F(MainWindowTest, TheResizeTogglesSwitchBetweenLargeAndSmallButtonsAndTheChoiceIsKept)
{
    const char* large[] = {"SpeedButton_Add",      "SpeedButton_Delete", "SpeedButton_Pause", "SpeedButton_Resume",
                           "SpeedButton_Schedule", "SpeedButton_HangUp", "SpeedButton_Config"};
    auto expectShown = [&](bool largeShown) {
        EXPECT_EQ(largeShown, Find<QWidget>("SpeedButton_Up")->isVisible());
        EXPECT_EQ(!largeShown, Find<QWidget>("SpeedButton_Down")->isVisible());
        for (const char* name : large) {
            EXPECT_EQ(largeShown, Find<QWidget>(name)->isVisible()) << name;
            // substr(12) drops "SpeedButton_", so "SpeedButton_Add" pairs with
            // "SpeedButton_Small_Add".
            const std::string small = "SpeedButton_Small_" + std::string(name).substr(12);
            EXPECT_EQ(!largeShown, Find<QWidget>(small.c_str())->isVisible()) << small;
        }
    };
    Start();
    expectShown(true);
    Click("SpeedButton_Up");
    expectShown(false);
    // Stopping and starting again shows that the small-button choice is stored, not only shown.
    Stop();
    Start();
    expectShown(false);
    Click("SpeedButton_Down");
    expectShown(true);
}

// --- Shut-down and the next start ---------------------------------------------------------------

TEST_F(MainWindowTest, LayoutStoredAtShutDownIsRestoredOnTheNextStart)
{
    PrepareProgramFolder();
    TForm_Main& window = Start();
    window.setGeometry(150, 120, 700, 480);
    auto* header = Find<QTreeView>("VDT_Downloads")->header();
    header->resizeSection(ColStatus, 133);
    // Moves the Total column to the first visual place.
    header->moveSection(header->visualIndex(ColTotal), 0);
    header->setSectionHidden(ColKbps, true);
    // A click 5 pixels into the Status header makes that column the sort column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(ColStatus) + 5, header->height() / 2));
    Find<QSplitter>("Splitter1")->setSizes({170, 500});
    ClickCategory("Music");
    const QRect geometry = window.geometry();
    // Stop runs the shut-down that stores the layout; the next Start reads it back.
    Stop();

    Start();
    auto* restored = Find<QTreeView>("VDT_Downloads")->header();
    // Only the size is compared; the position is not checked.
    EXPECT_EQ(geometry.size(), window_->geometry().size());
    EXPECT_EQ(133, restored->sectionSize(ColStatus));
    EXPECT_EQ(0, restored->visualIndex(ColTotal));
    EXPECT_TRUE(restored->isSectionHidden(ColKbps));
    EXPECT_FALSE(restored->isSectionHidden(ColFileName));
    EXPECT_EQ(ColStatus, restored->sortIndicatorSection());
    EXPECT_EQ(170, Find<QSplitter>("Splitter1")->sizes().value(0));
    auto* tree = Find<QTreeView>("TreeView_Categories");
    EXPECT_EQ("Music", tree->currentIndex().data().toString().toStdString());
    // The restored Music node also filters the list again.
    EXPECT_EQ(QStringList({"song.mp3"}), Listed());
}

TEST_F(MainWindowTest, ExitWithoutDownloadsAsksNothingAndStoresTheWindow)
{
    TForm_Main& window = Start();
    window.setGeometry(210, 160, 640, 450);
    // With no download running, ExitProgram returns true without a question.
    EXPECT_TRUE(window.ExitProgram());
    EXPECT_TRUE(boxes_.Questions.isEmpty());
    EXPECT_EQ(640, ReadInteger("Form_Main Position", "Width", 0));
    EXPECT_EQ(450, ReadInteger("Form_Main Position", "Height", 0));
}

TEST_F(MainWindowTest, ExitWhileADownloadRunsAsksAndOnlyYesEndsStoringTheRecordPaused)
{
    const struct {
        bool answer;
        bool exits;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        // A server that takes the connection and never answers keeps the job running.
        test::LoopbackListener silent;
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
        const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin";
        // The URL given as an argument starts a download into the default folder written above.
        TForm_Main& window = Start({QString::fromStdString(url)});
        TDownloadSystem& system = services_->System();
        // Exit is tried only once a downloader exists.
        ASSERT_TRUE(test::WaitFor([&] { return !system.Downloaders().empty(); }));
        TLocalDownloadInfo* record = system.Records().Get(0);
        ASSERT_NE(nullptr, record);
        // Questions from the start are cleared, and the single scripted answer is this case's
        // reply.
        boxes_.Questions.clear();
        boxes_.Answers = {c.answer};

        EXPECT_EQ(c.exits, window.ExitProgram()) << c.answer;
        EXPECT_EQ(QStringList({"Download(s) in progress. Exit anyway?"}), boxes_.Questions);
        // Yes stops the downloaders and stores the record Paused; No leaves both as they were.
        EXPECT_EQ(c.exits, system.Downloaders().empty()) << c.answer;
        const IniFile stored(record->DatFileName());
        EXPECT_EQ(c.exits, stored.ReadString("Options", "Status", "") == "Paused") << c.answer;
        // Stop ends each case, so the next case starts a fresh window.
        Stop();
    }
}

TEST_F(MainWindowTest, WithoutATrayStartingMinimisedLeavesAnOrdinaryMinimisedWindow)
{
    WriteBool(section::Options, key::StartMinimized, true);
    // Start is not used: it expects the window to be exposed, and this one starts minimised.
    services_ = std::make_unique<TProgramServices>(boxes_);
    window_ = std::make_unique<TForm_Main>(*services_, boxes_);
    window_->ShowAtStart();
    EXPECT_EQ(nullptr, window_->TrayIcon());
    EXPECT_TRUE(window_->isMinimized());
    EXPECT_FALSE(window_->isHidden()) << "a hidden window without a tray cannot be reached";
    // The tray click works even without a tray icon and brings the window back from minimised.
    window_->TrayIconClick();
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_TRUE(window_->isVisible());
}

}  // namespace
}  // namespace kalvo
