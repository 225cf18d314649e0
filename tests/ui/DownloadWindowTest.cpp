// The progress window ("File Download"): following a real split download
// from nginx (rows for the connections, the caption's percentage rising,
// Pause and Abort), hidden by Escape and shown again by a double-click on the
// row; and its rows, caption and Pause button for a job built by hand.
#include "MainWindowFixture.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "engine/Downloader.h"
#include "engine/PartDownloadSlot.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "ui/AddressHandOver.h"
#include "ui/DownloadWindow.h"
#include "ui/ListCommands.h"
#include "ui/ProgressTexts.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

namespace kalvo {
namespace {

// SetUp only writes options; each test calls Start itself, so the download folder, the shown
// progress window and the three-part split are in place when the window starts.
class DownloadWindowTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
        WriteBool(section::Options, key::ShowDownloadWindow, true);
        WriteInteger(section::Options, key::SplitParts, 3);
    }

    // Assumes at least one record exists.
    TLocalDownloadInfo* OnlyRecord() const { return services_->System().Records().Get(0); }
    // Null while the record has no downloader, which is how the Pause step detects that the job
    // ended.
    TDownloader* Job() const { return services_->System().AssociatedDownloader(OnlyRecord()); }

    static QTableWidget* Grid(TForm_Download& window)
    {
        return window.findChild<QTableWidget*>("StringGrid_SimultaneousDownloads");
    }
    // Reads the text of one column in every row; each cell is expected to have an item.
    static QStringList Column(TForm_Download& window, int column)
    {
        QStringList cells;
        QTableWidget* grid = Grid(window);
        for (int row = 0; row < grid->rowCount(); ++row)
            cells << grid->item(row, column)->text();
        return cells;
    }
    // The caption's percentage; -1 while it shows none.
    static int Percent(const TForm_Download& window)
    {
        // A caption such as "45% setup.tar.gz" gives 45; a caption without "% ", or one starting
        // with it, gives -1.
        const QString caption = window.windowTitle();
        const int sign = caption.indexOf("% ");
        return sign > 0 ? caption.left(sign).toInt() : -1;
    }
    static void ClickButton(TForm_Download& window, const char* name)
    {
        QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton);
    }
};

TEST_F(DownloadWindowTest, FollowsASplitDownloadFromNginxAndPausesAndAbortsIt)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    Start({QString::fromStdString(slow + "/random-10m.bin")});
    TForm_Download* window = nullptr;
    // The lambda assigns window as it polls, so the window found is kept after the wait.
    ASSERT_TRUE(test::WaitFor([&] { return (window = ShownWindow<TForm_Download>()) != nullptr; }));
    EXPECT_EQ(QString::fromStdString(OnlyRecord()->LocalFileName),
              window->findChild<QLineEdit*>("Edit_SavePath")->text());

    // The split gives a row to every connection, numbered, with its server.
    ASSERT_TRUE(test::WaitFor([&] {
        // Waits for at least two connections, one grid row per connection and a percentage in the
        // caption.
        return Job() && Job()->Slots.Count() >= 2 && Grid(*window)->rowCount() == Job()->Slots.Count() &&
               Percent(*window) >= 0;
    }));
    // mid trims the expected numbers when the split made only two connections.
    EXPECT_EQ(QStringList({"1", "2", "3"}).mid(0, Grid(*window)->rowCount()), Column(*window, 0));
    EXPECT_TRUE(Column(*window, 3).contains("127.0.0.1"));
    const int first = Percent(*window);
    // The percentage must rise past its first reading within 30 seconds, showing the caption
    // follows the download.
    ASSERT_TRUE(test::WaitFor([&] { return Percent(*window) > first; }, std::chrono::seconds(30)))
        << window->windowTitle().toStdString();
    EXPECT_GT(window->findChild<QProgressBar*>("ProgressBar_DownloadProgress")->value(), 0);

    // Escape hides the window; a double-click on the row shows the same one.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    ClickRow("random-10m.bin");
    window_->ListCommands().Activate();
    // Activate on the selected row shows the window object hidden earlier, not a new one.
    EXPECT_EQ(window, ShownWindow<TForm_Download>());

    // Pause stops the job and keeps the bytes.
    ClickButton(*window, "SpeedButton_Pause");
    // After Pause the record has no downloader left and the progress window closes.
    ASSERT_TRUE(test::WaitFor([&] { return Job() == nullptr; }));
    EXPECT_EQ(StatusPaused, OnlyRecord()->Status());
    EXPECT_EQ(nullptr, ShownWindow<TForm_Download>());

    // Resumed, it gets a new window; Abort asks, and only Yes aborts.
    window_->ListCommands().ResumeSelected();
    // Resuming makes a new progress window, which is waited for and used for the Abort steps.
    ASSERT_TRUE(test::WaitFor([&] { return (window = ShownWindow<TForm_Download>()) != nullptr; }));
    boxes_.Answers = {false, true};
    ClickButton(*window, "SpeedButton_Abort");
    EXPECT_EQ(QStringList({"Are you sure you want to abort the download?"}), boxes_.Questions);
    // The queued No leaves the job running; the second click takes the Yes.
    EXPECT_NE(nullptr, Job());
    ClickButton(*window, "SpeedButton_Abort");
    // Abort removes the record itself, not just its job.
    ASSERT_TRUE(test::WaitFor([&] { return services_->System().Records().Count() == 0; }));
    EXPECT_TRUE(services_->System().Downloaders().empty());
    EXPECT_EQ(nullptr, ShownWindow<TForm_Download>());
}

// A job built by hand (it never connects) with three connections.
class ProgressWindowRowsTest : public DownloadWindowTest {
protected:
    // Built in SetUp on top of the options written by DownloadWindowTest.
    void SetUp() override
    {
        DownloadWindowTest::SetUp();
        Start();
        record_ = RecordForAddress("http://example.org/files/setup.tar.gz");
        record_->TempFileName = PathOf("STEM0001");
        record_->LocalFileName = PathOf("downloads/setup.tar.gz");
        job_ = std::make_unique<TDownloader>(record_.get(), 1, false, false, false, false);
        // The job already has slot 0, so these two calls make three, matching the statuses set for
        // slots 0 to 2.
        job_->Slots.NewSlot();
        job_->Slots.NewSlot();
        for (int i = 0; i < 3; ++i)
            job_->Slots.GetSlot(i)->Status = "state " + std::to_string(i + 1);
        // The window is built after the slots exist, so its first fill already shows three rows.
        progress_ = std::make_unique<TForm_Download>(*services_, boxes_, *job_);
    }
    void TearDown() override
    {
        // Objects are destroyed in the reverse order of creation, so the window never outlives the
        // job it shows, nor the job its record.
        progress_.reset();
        job_.reset();
        record_.reset();
        DownloadWindowTest::TearDown();
    }

    std::unique_ptr<TLocalDownloadInfo> record_;
    std::unique_ptr<TDownloader> job_;
    std::unique_ptr<TForm_Download> progress_;
};

TEST_F(ProgressWindowRowsTest, RemovingAConnectionRenumbersTheRowsAndANewOneRebuildsThem)
{
    TForm_Download& window = *progress_;
    EXPECT_EQ(QStringList({"1", "2", "3"}), Column(window, 0));
    EXPECT_EQ(QStringList({"state 1", "state 2", "state 3"}), Column(window, 2));

    // Removing the middle connection drops its row and renumbers the rest: rows 1 and 2 now show
    // slots 0 and 2.
    window.RemoveSlot(job_->Slots.GetSlot(1));
    EXPECT_EQ(QStringList({"1", "2"}), Column(window, 0));
    EXPECT_EQ(QStringList({"state 1", "state 3"}), Column(window, 2));

    // The job's third connection still changes its own row.
    job_->Slots.GetSlot(2)->Status = "state 3 changed";
    // Slot 2 now sits in the second row, and refreshing it changes that row, not the third.
    window.RefreshSlot(job_->Slots.GetSlot(2));
    EXPECT_EQ(QStringList({"state 1", "state 3 changed"}), Column(window, 2));

    // The job's count no longer matches: the next refresh rebuilds every row.
    job_->Slots.NewSlot()->Status = "state 4";
    // The job still holds slot 1 and now a fourth slot, so its count of 4 differs from the 2 rows
    // and the refresh rebuilds all of them, bringing "state 2" back.
    window.Refresh();
    EXPECT_EQ(QStringList({"1", "2", "3", "4"}), Column(window, 0));
    EXPECT_EQ(QStringList({"state 1", "state 2", "state 3 changed", "state 4"}), Column(window, 2));
}

TEST_F(ProgressWindowRowsTest, CaptionBarAndPauseFollowSizeAndResume)
{
    TForm_Download& window = *progress_;
    auto* pause = window.findChild<QPushButton*>("SpeedButton_Pause");
    auto* bar = window.findChild<QProgressBar*>("ProgressBar_DownloadProgress");
    // Size not known yet: the name alone and an empty bar.
    EXPECT_EQ("setup.tar.gz", window.windowTitle());
    // With no size known the bar stays at 0.
    EXPECT_EQ(0, bar->value());

    const struct {
        uint8_t resume;
        bool pauseEnabled;
    } cases[] = {{ResumeNo, false}, {ResumeUnknown, true}, {ResumeYes, true}};
    // Pause is disabled only while the job reports ResumeNo; unknown and yes both allow it.
    for (const auto& c : cases) {
        job_->Resume = c.resume;
        window.Refresh();
        EXPECT_EQ(c.pauseEnabled, pause->isEnabled()) << int(c.resume);
    }

    // 1800 of 4000 bytes is 45%, giving "45% setup.tar.gz" and a bar at 45% of its maximum.
    record_->FileSize = 4000;
    job_->Slots.GetSlot(0)->BytesDone = 1800;
    window.Refresh();
    EXPECT_EQ("45% setup.tar.gz", window.windowTitle());
    EXPECT_EQ(bar->maximum() * 45 / 100, bar->value());
}

TEST(ProgressTextsTest, CaptionAndTrayTip)
{
    const std::string longName(80, 'n');
    const struct {
        // Sizes are 64-bit so the 3000000000-byte case fits.
        int64_t received, size;
        std::string name, caption, tip;
    } cases[] = {
        {0, 0, "a.zip", "a.zip", "a.zip"},
        {5, -1, "a.zip", "a.zip", "a.zip"},
        {450, 1000, "setup.exe", "45% setup.exe", "45% setup.exe"},
        {1, 3, "x", "33% x", "33% x"},
        {2, 3, "x", "67% x", "67% x"},
        {3000000000, 3000000000, "big.iso", "100% big.iso", "100% big.iso"},
        {1, 2, longName, "50% " + longName, "50% " + longName.substr(0, 59)},
        {0, 0, std::string(70, 'a'), std::string(70, 'a'), std::string(63, 'a')},
        {0, 0, "\xc3\xa4" + std::string(70, 'a'), "\xc3\xa4" + std::string(70, 'a'), "\xc3\xa4" + std::string(62, 'a')},
    };
    // A size of 0 or -1 shows the name alone; 1/3 gives 33 and 2/3 gives 67, so the percentage is
    // rounded to the nearest whole number. The caption is never cut, while the tip is limited to
    // 63 characters: "50% " plus 59 letters, 63 letters of a name, or "ä" plus 62 letters (64
    // bytes but 63 characters), so the limit counts characters, not bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(c.caption, ProgressCaption(c.received, c.size, c.name)) << c.name;
        EXPECT_EQ(c.tip, TrayTip(c.received, c.size, c.name)) << c.name;
    }
}

}  // namespace
}  // namespace kalvo
