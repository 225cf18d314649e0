// The tray progress icons: one per running download, appearing and going
// with the jobs, the gauge and tip following the download, the menu's Pause,
// Schedule and Abort, a click showing and the next hiding the information
// window, a double-click showing and hiding the progress window; and the
// information window's picture.
#include "MainWindowFixture.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "engine/Downloader.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "ui/DownloadWindow.h"
#include "ui/ListCommands.h"
#include "ui/SystemTrayProgress.h"
#include "widgets/ListPalette.h"
#include "widgets/TrayGauge.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSystemTrayIcon>

namespace kalvo {
namespace {

// Starts the program with no address and builds the tray over its services; icons are added and
// removed only when Tick is called.
class TrayProgressTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
        Start();
        tray_ = std::make_unique<TSystemTrayProgress>(*services_);
    }
    void TearDown() override
    {
        // Destroyed first because the tray was built over the services that the fixture's TearDown
        // takes down.
        tray_.reset();
        test::MainWindowFixture::TearDown();
    }

    size_t Icons() const { return tray_->Items().size(); }
    TTrayIconListItem& Item(size_t index) const { return *tray_->Items().at(index); }
    // Emits aboutToShow first, as opening the menu would, then triggers the action with the given
    // object name; if no entry has that name, the test fails.
    static void Choose(TTrayIconListItem& item, const char* entry)
    {
        QMenu* menu = item.Icon().contextMenu();
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->objectName() == entry)
                return action->trigger();
        ADD_FAILURE() << entry;
    }
    TLocalDownloadInfo& RecordOf(TTrayIconListItem& item) const
    {
        // The job's DownloadInfo is cast to the list's record for that job.
        return *static_cast<TLocalDownloadInfo*>(item.Job()->DownloadInfo);
    }
    bool WaitForJobs(size_t count) const
    {
        return test::WaitFor([&] { return services_->System().Downloaders().size() == count; });
    }

    std::unique_ptr<TSystemTrayProgress> tray_;
};

TEST_F(TrayProgressTest, IconsFollowTheJobsAndTheirMenusPauseScheduleAndAbort)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    // With no job running, a tick adds no icon.
    tray_->Tick();
    EXPECT_EQ(0u, Icons());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(window_->ListCommands().AddAddress(slow + "/random-10m.bin"));
    ASSERT_TRUE(WaitForJobs(3));
    tray_->Tick();
    ASSERT_EQ(3u, Icons());

    // Gauge and tip follow the first download as it arrives.
    TTrayIconListItem& first = Item(0);
    ASSERT_TRUE(test::WaitFor(
        [&] {
            // Ticks on every poll, since the gauge and the tip only change on a tick.
            tray_->Tick();
            return RecordOf(first).Status() == StatusDownloading &&
                   QRegularExpression("^[1-9][0-9]*% random-10m.bin$").match(first.Icon().toolTip()).hasMatch();
        },
        std::chrono::seconds(30)))
        << first.Icon().toolTip().toStdString();
    // The icon is rendered at 22 pixels square, and the pixel near the top centre is sampled.
    const QImage gauge = first.Icon().icon().pixmap(QSize(22, 22)).toImage();
    EXPECT_EQ(QColor(Qt::yellow), gauge.pixelColor(11, 2)) << "a downloading job's gauge is yellow";

    // Schedule: the job stops and its record stays "Scheduled"; the icon goes at the next tick.
    TLocalDownloadInfo& scheduled = RecordOf(first);
    Choose(first, "MenuItem_Schedule");
    ASSERT_TRUE(WaitForJobs(2));
    EXPECT_EQ(StatusScheduled, scheduled.Status());
    tray_->Tick();
    EXPECT_EQ(2u, Icons());

    // Pause and Abort.
    TLocalDownloadInfo& paused = RecordOf(Item(0));
    // With the scheduled icon gone, Item(0) and Item(1) are the two remaining jobs.
    Choose(Item(0), "MenuItem_Pause");
    Choose(Item(1), "MenuItem_Abort");
    ASSERT_TRUE(WaitForJobs(0));
    EXPECT_EQ(StatusPaused, paused.Status());
    // Three were added and one aborted, leaving the scheduled and the paused records.
    EXPECT_EQ(2, services_->System().Records().Count()) << "the aborted download left the list";
    // At most one icon goes per tick.
    tray_->Tick();
    EXPECT_EQ(1u, Icons());
    tray_->Tick();
    EXPECT_EQ(0u, Icons());
}

TEST_F(TrayProgressTest, ClicksShowTheInformationAndTheProgressWindow)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    ASSERT_TRUE(window_->ListCommands().AddAddress(slow + "/random-10m.bin"));
    ASSERT_TRUE(WaitForJobs(1));
    tray_->Tick();
    ASSERT_EQ(1u, Icons());
    TTrayIconListItem& item = Item(0);

    // Trigger is a single click; the window exists only between one click and the next, and
    // InfoWindow() is null otherwise.
    emit item.Icon().activated(QSystemTrayIcon::Trigger);
    ASSERT_NE(nullptr, item.InfoWindow());
    EXPECT_TRUE(item.InfoWindow()->isVisible());
    EXPECT_EQ("random-10m.bin", item.InfoWindow()->windowTitle());
    emit item.Icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(nullptr, item.InfoWindow()) << "the next click closes it";

    // Moving the pointer up to 16 pixels keeps it; 17 close it.
    const QPoint click(300, 300);
    // The pointer's position at the click is the point that later moves are measured from.
    QCursor::setPos(click);
    emit item.Icon().activated(QSystemTrayIcon::Trigger);
    ASSERT_NE(nullptr, item.InfoWindow());
    // 16 pixels on each axis is about 22.6 pixels away in a straight line, yet it keeps the
    // window, so the limit applies to each axis separately.
    QCursor::setPos(click + QPoint(16, -16));
    // Gives any pointer check time to run before the window is looked at.
    test::RunEventsFor(std::chrono::milliseconds(300));
    EXPECT_NE(nullptr, item.InfoWindow());
    QCursor::setPos(click + QPoint(0, 17));
    EXPECT_TRUE(test::WaitFor([&] { return item.InfoWindow() == nullptr; }));

    EXPECT_EQ(nullptr, ShownWindow<TForm_Download>());
    // Each double-click toggles the progress window.
    emit item.Icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_NE(nullptr, ShownWindow<TForm_Download>());
    emit item.Icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(nullptr, ShownWindow<TForm_Download>());
    // Aborted so that no job outlives the test.
    Choose(item, "MenuItem_Abort");
    ASSERT_TRUE(WaitForJobs(0));
}

TEST(TrayInfoPictureTest, InformationPictureShowsTheBarsOfFileAndConnections)
{
    TListPalette palette;
    palette.Load(QPalette());
    TDownloadSnapshot snapshot;
    // A 1000-byte file, half done, split between two 500-byte connections with 400 and 100 bytes
    // done.
    snapshot.Size = 1000;
    snapshot.BytesDone = 500;
    TConnectionSnapshot first, second;
    first.EndByte = 499;
    first.BytesDone = 400;
    second.StartByte = 500;
    second.EndByte = 999;
    second.BytesDone = 100;
    snapshot.Connections = {first, second};
    QImage picture(400, 150, QImage::Format_RGB32);
    // Magenta marks any pixel the paint call left untouched.
    picture.fill(Qt::magenta);
    {
        QPainter painter(&picture);
        PaintTrayInfo(painter, 400, 150, {"setup.tar.gz", "Transfer Rate: 12 kB/s", "Time Left: 00:00:40"}, snapshot,
                      palette);
    }
    const QColor done = palette.Of(ImageDone), downloading = palette.Of(ImageDownloading);
    int doneRuns = 0, downloadingPixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        int run = 0;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            EXPECT_NE(QColor(Qt::magenta), pixel) << x << "," << y << ": the whole window is drawn";
            // Tracks the current run of done-coloured pixels along the row; a row adds one to the
            // count when its run reaches 150.
            run = pixel == done ? run + 1 : 0;
            doneRuns += run == 150;  // about half of the bar's 376 pixels
            downloadingPixels += pixel == downloading;
        }
        if (HasFailure())
            return;
    }
    // More than three rows reach that run, so the upper bar is several pixels tall as well as at
    // least 150 wide.
    EXPECT_GT(doneRuns, 3) << "the whole file's bar is half full";
    EXPECT_GT(downloadingPixels, 0) << "the connections' segments are drawn";
}

}  // namespace
}  // namespace kalvo
