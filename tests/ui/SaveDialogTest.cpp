// The save dialog of a new download, driven as a user drives it: Start to a
// byte-identical file, each of its messages, an existing file that survives
// an aborted download, Abort and the title bar, and Ignore.
#include "MainWindowFixture.h"
#include "support/LoopbackListener.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "integration/SingleInstance.h"
#include "manager/DownloadSystem.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/SaveDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kalvo {
namespace {

// Adds helpers that start the program for an address, reach the dialog's widgets by object name,
// and read back what the download system and the server hold.
class SaveDialogTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        // OpenFor waits for a visible dialog, so every test turns this option on before the
        // program starts.
        WriteBool(section::Options, key::ShowSaveDialog, true);
        // The proposed Save As path is compared against PathOf("downloads/..."), so the default
        // folder is fixed here; nothing creates it, which is why some tests answer Yes to a
        // create-folder question.
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    }

    // Starts the program with `address` and waits for its save dialog.
    TForm_DownloadFileInfo& OpenFor(const std::string& address)
    {
        Start({QString::fromStdString(address)});
        TForm_DownloadFileInfo* found = nullptr;
        // WaitFor repeats the scan of the top-level widgets until one is a visible save dialog or
        // the wait runs out; when several match, the last one found is kept.
        EXPECT_TRUE(test::WaitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = dynamic_cast<TForm_DownloadFileInfo*>(top); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        }));
        return *found;
    }

    // Widgets are found by object name, and findChild returns null when no child has that name.
    static QLineEdit& SaveAs(TForm_DownloadFileInfo& dialog) { return *dialog.findChild<QLineEdit*>("Edit_SaveAs"); }
    static void Press(TForm_DownloadFileInfo& dialog, const char* button)
    {
        // A real mouse click, so the button's clicked handler runs the same checks a user's click
        // would.
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
    }

    TDownloadSystem& System() const { return services_->System(); }
    // The file the nginx service serves; its bytes and its .sha256 companion are read to check the
    // download.
    std::string ServerFile() const { return test::ServiceEnv("KALVO_TEST_NGINX_ROOT") + "/random-10m.bin"; }
};

TEST_F(SaveDialogTest, StartStoresTheFileWhereChosenWithItsDescription)
{
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    TForm_DownloadFileInfo& dialog = OpenFor(nginx + "/random-10m.bin");
    // Before any edit, the proposed path is the default folder joined with the last segment of the
    // address.
    EXPECT_EQ(PathOf("downloads/random-10m.bin"), SaveAs(dialog).text().toStdString());
    EXPECT_TRUE(test::WaitFor([&] { return dialog.findChild<QLabel*>("Label_Size")->text() == "10.00 MB"; }))
        << "the job reports the size while the dialog waits";
    // Two folder levels that don't exist yet, so Start asks once about creating the directory, and
    // the single true answer accepts.
    const std::string chosen = PathOf("elsewhere/deeper/copy.bin");
    SaveAs(dialog).setText(QString::fromStdString(chosen));
    dialog.findChild<QLineEdit*>("Edit_Description")->setText("a test file");
    // The digits as a download page shows them, without "sha256=".
    const std::string sha256 = test::ReadFileOrEmpty(ServerFile() + ".sha256").substr(0, 64);
    // The surrounding spaces check that the checksum is trimmed; the value stored at the end has
    // none and carries the sha256= prefix.
    dialog.findChild<QLineEdit*>("Edit_Checksum")->setText(QString::fromStdString(" " + sha256 + " "));
    boxes_.Answers = {true};
    Press(dialog, "SpeedButton_Start");
    EXPECT_EQ(QStringList({"The directory \"" + QString::fromStdString(PathOf("elsewhere/deeper")) +
                           "\" doesn't exist. Do you want to create it?"}),
              boxes_.Questions);
    // Once the download has started, the dialog is closed.
    EXPECT_FALSE(dialog.isVisible());
    // Allows 60 seconds for the 10 MB download; Get(0) may return null until the record is listed.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const TLocalDownloadInfo* record = System().Records().Get(0);
            return record && record->Status() == StatusDone;
        },
        std::chrono::seconds(60)));
    // Byte-for-byte equal, and written to the chosen path rather than the proposed one.
    EXPECT_EQ(test::ReadFileOrEmpty(ServerFile()), test::ReadFileOrEmpty(chosen));
    EXPECT_EQ("a test file", System().Records().Get(0)->Description);
    EXPECT_EQ("sha256=" + sha256, StoredValue(NameOf(System().Records().Get(0)->TempFileName), "Checksum"))
        << "kept with the record, and the finished file had it";
}

TEST_F(SaveDialogTest, ChecksumThatCannotBeCheckedIsToldAndKeepsTheDialogOpen)
{
    // Gives the dialog a reachable address with no real server behind it, so only the checksum
    // check decides what Schedule does.
    test::LoopbackListener silent;
    TForm_DownloadFileInfo& dialog = OpenFor("http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin");
    SaveAs(dialog).setText(QString::fromStdString(PathOf("file.bin")));
    auto* checksum = dialog.findChild<QLineEdit*>("Edit_Checksum");
    // Each value differs from the form the first test accepts (64 digits, trimmed) in its prefix
    // or in its digit count: 39 bare digits, or 40 after sha256=.
    for (const char* refused : {"md5=900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89",
                                "sha256=a9993e364706816aba3e25717850c26c9cd0d89d"}) {
        // Cleared on each pass, so the count of one shows that each refusal warns exactly once.
        boxes_.Warnings.clear();
        checksum->setText(refused);
        // Like Start in the first test, Schedule checks the checksum before anything is listed.
        Press(dialog, "SpeedButton_Schedule");
        EXPECT_TRUE(dialog.isVisible()) << refused;
        ASSERT_EQ(1, boxes_.Warnings.size()) << refused;
        EXPECT_TRUE(boxes_.Warnings[0].startsWith("The checksum is not one that can be checked")) << refused;
    }
    EXPECT_EQ(0, System().Records().Count()) << "nothing was listed";
}

TEST_F(SaveDialogTest, EachProblemWithThePathIsToldAndKeepsTheDialogOpen)
{
    test::LoopbackListener silent;  // the job asks and never hears back
    const std::string address = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin";
    // A paused record already owns busy.bin, so that path is refused as in use even though no file
    // exists there.
    WriteRecord("PAUSED01",
                {{"URL", "http://example.org/busy.bin"}, {"LocalFileName", PathOf("busy.bin")}, {"Status", "Paused"}});
    std::filesystem::create_directories(PathOf("a folder"));
    // Its content is checked at the end to show that declining the overwrite leaves the file
    // untouched.
    const std::string existing = WriteFile("existing.bin", "precious");
    // A regular file sits where a directory is needed, so creating plain-file/sub fails after the
    // Yes answer.
    WriteFile("plain-file", "x");
    TForm_DownloadFileInfo& dialog = OpenFor(address);
    const QString q = "\"";
    // Each case holds the path typed, the scripted Yes/No answers, the one question expected and
    // the one warning expected; an empty text means none.
    const struct {
        std::string path;
        std::deque<bool> answers;
        QString question;
        QString warning;
    } cases[] = {
        {existing,
         {false},
         "The file " + q + QString::fromStdString(existing) + q + " already exists. Do you want to overwrite it?",
         ""},
        {PathOf("busy.bin"),
         {},
         "",
         "This file name is in use by another downloading process. Please choose another file name."},
        {"relative/name.bin", {}, "", "Please enter a valid filepath."},
        {PathOf("a folder/"), {}, "", "Please enter a valid filepath."},
        {PathOf("a folder"),
         {},
         "",
         "The file " + q + QString::fromStdString(PathOf("a folder")) + q + " couldn't be opened for writing."},
        {PathOf("new/name.bin"),
         {false},
         "The directory " + q + QString::fromStdString(PathOf("new")) + q + " doesn't exist. Do you want to create it?",
         ""},
        {PathOf("plain-file/sub/name.bin"),
         {true},
         "The directory " + q + QString::fromStdString(PathOf("plain-file/sub")) + q +
             " doesn't exist. Do you want to create it?",
         "The directory couldn't be created."},
    };
    // One dialog takes every case, and checking that it is still visible after each press shows
    // that no case closed it.
    for (const auto& c : cases) {
        boxes_.Questions.clear();
        boxes_.Warnings.clear();
        // Assigning the answers replaces any that the case before left unused.
        boxes_.Answers = c.answers;
        SaveAs(dialog).setText(QString::fromStdString(c.path));
        Press(dialog, "SpeedButton_Start");
        EXPECT_TRUE(dialog.isVisible()) << c.path;
        EXPECT_EQ(c.question.isEmpty() ? QStringList() : QStringList({c.question}), boxes_.Questions) << c.path;
        EXPECT_EQ(c.warning.isEmpty() ? QStringList() : QStringList({c.warning}), boxes_.Warnings) << c.path;
    }
    EXPECT_EQ("precious", test::ReadFileOrEmpty(existing)) << "the checks never touch an existing file";
    // Declining the create question left no folder behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("new")));
    // The one record is the paused one written at the start.
    EXPECT_EQ(1, System().Records().Count()) << "nothing was started";
}

TEST_F(SaveDialogTest, AnExistingFileSurvivesAnAbortedDownload)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    // One connection at the slowed rate keeps the download running for long.
    WriteInteger(section::Options, key::SplitParts, 1);
    // The old file sits exactly where the new download is proposed to go.
    const std::string existing = WriteFile("downloads/random-10m.bin", "precious");
    TForm_DownloadFileInfo& dialog = OpenFor(slow + "/random-10m.bin");
    SaveAs(dialog).setText(QString::fromStdString(existing));
    // Yes to the overwrite question.
    boxes_.Answers = {true};
    Press(dialog, "SpeedButton_Start");
    // Waits until the job has received bytes, so the next check sees a download in progress, not
    // one that hasn't begun.
    ASSERT_TRUE(test::WaitFor([&] {
        const TLocalDownloadInfo* record = System().Records().Get(0);
        return record && System().Snapshot(*record).BytesDone > 0;
    }));
    EXPECT_TRUE(test::ReadFileOrEmpty(existing) == "precious") << "kept while the new one downloads";
    // Deleted from the list while it runs: the job is aborted.
    System().DeleteItems({System().Records().Get(0)});
    // Waits for the aborted job to leave the list before the last read, so a late write or removal
    // by the job would show.
    ASSERT_TRUE(test::WaitFor([&] { return System().Downloaders().empty(); }));
    EXPECT_TRUE(test::ReadFileOrEmpty(existing) == "precious") << "an aborted download leaves the old file";
}

TEST_F(SaveDialogTest, AnExistingFileIsReplacedOnlyByTheFinishedDownload)
{
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    // Same setup as the aborted case, but at full speed and left to finish.
    const std::string existing = WriteFile("downloads/random-10m.bin", "precious");
    TForm_DownloadFileInfo& dialog = OpenFor(nginx + "/random-10m.bin");
    SaveAs(dialog).setText(QString::fromStdString(existing));
    boxes_.Answers = {true};
    Press(dialog, "SpeedButton_Start");
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const TLocalDownloadInfo* record = System().Records().Get(0);
            return record && record->Status() == StatusDone;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(test::ReadFileOrEmpty(existing) == test::ReadFileOrEmpty(ServerFile()));
}

TEST_F(SaveDialogTest, ScheduleListsTheDownloadScheduledWithTheCategoryOfItsExtension)
{
    // Tab-separated rows with CRLF line ends, each a category name followed by its extensions;
    // .iso belongs to Images.
    WriteFile("home/cat.dat", "Images\tiso\tNo\t\tNo\r\nMusic\tmp3\tNo\t\tNo\r\n");
    test::LoopbackListener silent;
    TForm_DownloadFileInfo& dialog = OpenFor("http://127.0.0.1:" + std::to_string(silent.Port()) + "/disk.iso");
    auto* category = dialog.findChild<QComboBox*>("ComboBoxEx_Category");
    EXPECT_EQ("Images", category->currentText().toStdString()) << "chosen by the extension";
    category->setCurrentIndex(category->findText("Music"));
    boxes_.Answers = {true};  // the download folder is created
    Press(dialog, "SpeedButton_Schedule");
    EXPECT_FALSE(dialog.isVisible());
    // The list is polled rather than checked once, so a job that starts and then ends shortly
    // after the dialog closes still passes.
    ASSERT_TRUE(test::WaitFor([&] { return System().Downloaders().empty(); })) << "no job runs it";
    ASSERT_EQ(1, System().Records().Count());
    const TLocalDownloadInfo& record = *System().Records().Get(0);
    EXPECT_EQ(StatusScheduled, record.Status());
    // The status is checked both in memory and in the record's stored values.
    EXPECT_EQ("Scheduled", StoredValue(NameOf(record.TempFileName), "Status"));
    EXPECT_EQ("Images", StoredValue(NameOf(record.TempFileName), "Category"));
    EXPECT_EQ(QStringList({"disk.iso"}), Listed());
}

TEST_F(SaveDialogTest, AbortEscapeAndTheTitleBarGiveTheDownloadUp)
{
    test::LoopbackListener silent;
    const std::string address = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin";
    // Three ways to close without a choice; each pass starts a fresh program and stops it, so no
    // state carries from one pass to the next.
    for (const char* how : {"Abort", "Escape", "title bar"}) {
        TForm_DownloadFileInfo& dialog = OpenFor(address);
        if (std::string(how) == "Abort")
            Press(dialog, "SpeedButton_Abort");
        else if (std::string(how) == "Escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        // Giving up must leave no job running and no record listed.
        EXPECT_TRUE(test::WaitFor([&] { return System().Downloaders().empty(); })) << how;
        EXPECT_EQ(0, System().Records().Count()) << how;
        // Stopped so that the next OpenFor starts the program anew.
        Stop();
    }
}

// Started for the address alone (a command line) or for the address with the
// page it was on (the browser's host), the program ends when the link is ignored.
TEST_F(SaveDialogTest, IgnoreStoresTheAddressAndEndsAProgramStartedForItThroughTheExitQuestion)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    test::LoopbackListener silent;
    const std::string address = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/ignored.bin";
    // The ignored links add up across passes because the stored list keeps its entries after Stop.
    int ignored = 0;
    // First the bare address, then the same address inside the text a browser host hands over
    // along with its page.
    for (const std::string& start : {address, HandOverText(address, "http://127.0.0.1/list.html")}) {
        SCOPED_TRACE(start);
        // Another download runs when the link is ignored.
        WriteRecord("RUNNING1", {{"URL", slow + "/random-10m.bin"},
                                 {"LocalFileName", PathOf("downloads/other.bin")},
                                 {"Status", "Paused"}});
        TForm_DownloadFileInfo& dialog = OpenFor(start);
        // Resumes the paused record from the main list's menu, so a second job runs beside the one
        // for the dialog's address.
        ClickRow("other.bin");
        Find<QAction>("Resume1")->trigger();
        // Two jobs: the one for the dialog's address and the resumed one.
        ASSERT_TRUE(test::WaitFor([&] { return System().Downloaders().size() == 2; }));
        // The exit question is answered No, so the program keeps running, and the other download
        // with it.
        boxes_.Answers = {false};
        boxes_.Questions.clear();
        Press(dialog, "SpeedButton_Ignore");
        ++ignored;
        // The stored list keeps a count and one entry per number starting at 1, each holding only
        // the address, even when a page came with it.
        EXPECT_EQ(ignored, ReadInteger("IgnoreLinks", "count", 0));
        EXPECT_EQ(address, ReadString("IgnoreLinks", std::to_string(ignored), ""));
        EXPECT_TRUE(test::WaitFor([&] { return !boxes_.Questions.isEmpty(); }));
        EXPECT_EQ(QStringList({"Download(s) in progress. Exit anyway?"}), boxes_.Questions);
        // Only the ignored link's job goes.
        EXPECT_TRUE(test::WaitFor([&] { return System().Downloaders().size() == 1; })) << "the other download goes on";
        Stop();
    }
}

}  // namespace
}  // namespace kalvo
