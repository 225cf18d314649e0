// Addresses that reach the main window from outside, driven as a user does:
// the command line, links dropped on the window and on the drop box, the
// clipboard, and the version check with its menu entry and daily start.
#include "MainWindowFixture.h"

#include "support/HttpTestServer.h"
#include "support/WaitFor.h"

#include "integration/UrlCapture.h"
#include "integration/VersionChecker.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "ui/AddressCapture.h"
#include "ui/DragAndDropBox.h"
#include "widgets/DownloadListView.h"

#include <QAction>
#include <QBitmap>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>

namespace kalvo {
namespace {

using namespace std::chrono_literals;

// Runs the main window through MainWindowFixture and reads back which addresses became download
// records. Records without a Url are skipped.
class AddressCaptureTest : public test::MainWindowFixture {
protected:
    // The addresses of the download system's records.
    std::vector<std::string> Addresses() const
    {
        std::vector<std::string> addresses;
        for (const TLocalDownloadInfo* record : services_->System().Records())
            if (record->Url)
                addresses.push_back(record->Url->Url);
        return addresses;
    }
    bool Has(const std::string& address) const
    {
        const std::vector<std::string> all = Addresses();
        return std::find(all.begin(), all.end(), address) != all.end();
    }

    // Drags `mime` onto `target` and drops it there, as the window system
    // delivers a drop. True when the target took the drag.
    static bool Drop(QWidget& target, QMimeData& mime)
    {
        // If the target does not accept the enter event, no drop event is sent and the result is
        // false, as with a refused drag.
        const QPoint at = target.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&target, &drop);
        return drop.isAccepted();
    }
    static std::unique_ptr<QMimeData> Link(const QString& text)
    {
        auto mime = std::make_unique<QMimeData>();
        // The link is stored both as a uri-list entry ending in CRLF and as plain text, so a
        // target that reads either format finds it.
        mime->setData("text/uri-list", (text + "\r\n").toUtf8());
        mime->setText(text);
        return mime;
    }
};

TEST_F(AddressCaptureTest, TheCommandLineAddressNeedsAFileName)
{
    // Each address gets its own start and stop. The directory address has no file name, so only
    // the address ending in .zip should be among the records after 400 ms.
    for (const char* address : {"http://127.0.0.1:9/dir/", "http://127.0.0.1:9/from-command-line.zip"}) {
        Start({address});
        test::RunEventsFor(400ms);
        EXPECT_EQ(std::string(address).ends_with(".zip"), Has(address)) << address;
        Stop();
    }
}

TEST_F(AddressCaptureTest, LinksDroppedOnTheWindowAreAddedAndUnusableOnesIgnoredSilently)
{
    TForm_Main& window = Start();
    const struct {
        const char* link;
        bool added;
    } cases[] = {
        {"http://127.0.0.1:9/dropped.zip", true},
        {"ftp://127.0.0.1:9/pub/dropped.tar", true},
        {"http://127.0.0.1:9/dir/", false},
        {"mailto:someone@example.org", false},
    };
    // Every drop must be accepted, even when the address is not added. Unusable addresses are
    // ignored without a warning, which the check of boxes_.Warnings at the end confirms.
    for (const auto& c : cases) {
        auto mime = Link(c.link);
        EXPECT_TRUE(Drop(window, *mime)) << c.link;
        test::RunEventsFor(50ms);
        EXPECT_EQ(c.added, Has(c.link)) << c.link;
    }
    // A plain text drag is a link too.
    QMimeData text;
    // The record is looked up under the bare address, so the surrounding spaces and the newline
    // must be dropped.
    text.setText("  http://127.0.0.1:9/plain-text.zip\n");
    EXPECT_TRUE(Drop(window, text));
    test::RunEventsFor(50ms);
    EXPECT_TRUE(Has("http://127.0.0.1:9/plain-text.zip"));
    // The list's own rows dropped back on the window add nothing twice.
    const size_t before = Addresses().size();
    // DownloadRowsMimeData builds the same drag content the list itself produces. The window must
    // refuse it, so the number of records stays the same.
    std::unique_ptr<QMimeData> rows(DownloadRowsMimeData(services_->System().Records()));
    ASSERT_NE(nullptr, rows);
    EXPECT_FALSE(Drop(window, *rows));
    test::RunEventsFor(50ms);
    EXPECT_EQ(before, Addresses().size());
    EXPECT_TRUE(boxes_.Warnings.isEmpty()) << boxes_.Warnings.join("; ").toStdString();
}

TEST_F(AddressCaptureTest, TheDropBoxTakesLinksWarnsAboutUnusableOnesAndKeepsItsPlace)
{
    TForm_Main& window = Start();
    // DownloadBasket1 is the menu entry that toggles the drop box. The box object exists only
    // while the box is open, and its open state is stored under the DownloadBasket key.
    auto* entry = Find<QAction>("DownloadBasket1");
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(entry->isChecked());
    EXPECT_EQ(nullptr, window.AddressCapture().DropBox());
    entry->trigger();
    TForm_DragAndDropBox* box = window.AddressCapture().DropBox();
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_TRUE(ReadBool(section::Options, key::DownloadBasket, false));

    // Small, on top, without frame or task-bar entry, see-through, shaped by its picture.
    EXPECT_EQ(QSize(45, 45), box->size());
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Qt::Tool, box->windowType());
    // The opacity must be 170/255, within 0.01 to allow for rounding.
    EXPECT_NEAR(170 / 255.0, box->windowOpacity(), 0.01);
    EXPECT_FALSE(box->mask().contains(QPoint(0, 0))) << "the magenta corner is cut out";
    // (22,22) is the centre of the 45x45 box, so it must be inside the mask, while the corner
    // (0,0) must not be.
    EXPECT_TRUE(box->mask().contains(QPoint(22, 22)));

    auto usable = Link("http://127.0.0.1:9/basket.zip");
    EXPECT_TRUE(Drop(*box, *usable));
    auto noFile = Link("http://127.0.0.1:9/dir/");
    // Unlike the window, the box accepts an address without a file name and then shows exactly one
    // warning for it.
    EXPECT_TRUE(Drop(*box, *noFile));
    test::RunEventsFor(100ms);
    EXPECT_TRUE(Has("http://127.0.0.1:9/basket.zip"));
    EXPECT_FALSE(Has("http://127.0.0.1:9/dir/"));
    EXPECT_EQ(QStringList({"The URL is not supported for downloading!"}), boxes_.Warnings);

    // Closed by the View menu it stores its place and opens there again.
    box->move(box->pos() + QPoint(-30, 40));
    const QPoint place = box->pos();
    entry->trigger();
    EXPECT_EQ(nullptr, window.AddressCapture().DropBox());
    EXPECT_FALSE(ReadBool(section::Options, key::DownloadBasket, true));
    entry->trigger();
    ASSERT_NE(nullptr, window.AddressCapture().DropBox());
    EXPECT_EQ(place, window.AddressCapture().DropBox()->pos());
}

TEST_F(AddressCaptureTest, TheDropBoxOpensAtStartWhenItWasOpen)
{
    WriteBool(section::Options, key::DownloadBasket, true);
    TForm_Main& window = Start();
    ASSERT_TRUE(test::WaitFor([&] { return window.AddressCapture().DropBox() != nullptr; }));
    EXPECT_TRUE(Find<QAction>("DownloadBasket1")->isChecked());
}

// Snapped takes the wanted 45x45 rectangle and the screen. A gap of at most five pixels to an edge
// snaps the box onto that edge, a gap of six does not, and a position off the screen is pulled
// back so the whole box shows. Example: x=951 leaves 1000-45-951=4 pixels to the right edge, so x
// becomes 955.
TEST(DropBoxSnapTest, TheBoxSnapsToEdgesWithinFivePixelsAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const struct {
        QPoint wanted, landed;
    } cases[] = {
        {{500, 400}, {500, 400}},  // in the middle: where it is put
        {{4, 400}, {0, 400}},      // near the left edge
        {{6, 400}, {6, 400}},      // just too far
        {{500, 3}, {500, 0}},      // near the top
        {{951, 400}, {955, 400}},  // near the right edge (1000 - 45)
        {{500, 758}, {500, 755}},  // near the bottom
        {{-80, -80}, {0, 0}},      // beyond the screen: back on it
        {{2000, 2000}, {955, 755}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.landed, TForm_DragAndDropBox::Snapped(QRect(c.wanted, QSize(45, 45)), screen))
            << c.wanted.x() << "," << c.wanted.y();
}

TEST_F(AddressCaptureTest, TheClipboardMonitorTakesANewlyCopiedAddressOnce)
{
    // An address already on the clipboard before the start must not be taken. Only an address
    // copied afterwards counts.
    QGuiApplication::clipboard()->setText("http://127.0.0.1:9/copied-before.zip");
    TForm_Main& window = Start();
    TMonitorClipboard& monitor = window.AddressCapture().Clipboard();
    EXPECT_TRUE(monitor.Enabled());
    QGuiApplication::clipboard()->setText("http://127.0.0.1:9/copied.zip");
    ASSERT_TRUE(test::WaitFor([&] { return Has("http://127.0.0.1:9/copied.zip"); }, 5s));
    // The page address is not a file download. After 1500 ms the records must hold only
    // copied.zip, which shows that both the address from before the start and the page were
    // skipped.
    QGuiApplication::clipboard()->setText("http://127.0.0.1:9/page.html");
    test::RunEventsFor(1500ms);
    EXPECT_EQ(std::vector<std::string>({"http://127.0.0.1:9/copied.zip"}), Addresses());

    // Switched off, nothing is taken.
    WriteBool(section::Options, key::MonitorClipboard, false);
    // The setting is written and then applied, and the test checks only that the monitor reports
    // itself off.
    window.AddressCapture().ApplyClipboardSetting(false);
    EXPECT_FALSE(monitor.Enabled());
}

// Points the version check at a local test server through KALVO_UPDATE_URL. SetEnv restores the
// previous value at TearDown.
class VersionCheckWindowTest : public AddressCaptureTest {
protected:
    void SetUp() override
    {
        AddressCaptureTest::SetUp();
        SetEnv("KALVO_UPDATE_URL", server_.Url("/kv_ver.txt"));
    }
    test::HttpTestServer server_;
};

TEST_F(VersionCheckWindowTest, TheDailyCheckAsksOnceAcrossTwoStartsAndShowsTheLatestVersionText)
{
    // The first '#'-separated field is KALVO_VERSION itself, so no newer version is offered and
    // the status panel shows the "You are using" text instead.
    server_.Handle("/kv_ver.txt", test::HttpReply::Ok(KALVO_VERSION "#http://example.org/k.exe#x#\r\n"));
    WriteBool(section::Options, key::CheckForUpdates, true);
    // Both starts run with the daily check on. The first waits for the status text; the second
    // only runs events for 500 ms. After both, the server has seen exactly one request. A third
    // start must then show Ready in the first panel.
    for (int start = 1; start <= 2; ++start) {
        Start();
        if (start == 1)
            ASSERT_TRUE(test::WaitFor([&] { return Panel(0).startsWith("You are using"); }, 20s));
        else
            test::RunEventsFor(500ms);
        EXPECT_EQ(1u, server_.RequestCount()) << "start " << start;
        Stop();
    }
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Panel(0) == "Ready"; }));
}

TEST_F(VersionCheckWindowTest, TheMenuEntryOffersANewerVersionAndItsProgramFileBecomesADownload)
{
    // The reply carries a higher version, a program address and a release note. The queued yes
    // answer accepts the question, so the program address is expected to become a download record.
    server_.Handle("/kv_ver.txt", test::HttpReply::Ok("99.1#http://127.0.0.1:9/kalvo-99.1.exe#Much faster#\r\n"));
    Start();
    EXPECT_EQ(0u, server_.RequestCount()) << "CheckForUpdates is off";
    boxes_.Answers = {true};
    Find<QAction>("CheckforNewVersion1")->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !boxes_.Questions.isEmpty(); }, 20s));
    EXPECT_EQ("Version 99.1 of Kalvo Downloader has been released.\nNew in this version:\nMuch faster\nDownload it "
              "now?",
              boxes_.Questions.first());
    ASSERT_TRUE(test::WaitFor([&] { return Has("http://127.0.0.1:9/kalvo-99.1.exe"); }));
    EXPECT_EQ("Ready", Panel(0));
}

}  // namespace
}  // namespace kalvo
