// The main window's download commands against real servers: Add URL to a
// finished file, Pause, Schedule and Resume of a slowed download, Delete of
// a running one, Re-Download of a finished one, and the entries the focused
// row enables.
#include "MainWindowFixture.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/AddUrlDialog.h"
#include "ui/ListCommands.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

namespace kalvo {
namespace {

class CommandsTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        // Finished files land in the test's own folder, so each test reads them back from there.
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    }

    // Adds `address` through Downloads > Add URL, typed as a user types it.
    void AddThroughDialog(const QString& address)
    {
        // The spaces around the address check that the dialog trims it; LastURLs later holds it
        // without them.
        WithModal<TForm_AddURL>("AddURL1", [&](TForm_AddURL& dialog) {
            QTest::keyClicks(dialog.Addresses().lineEdit(), "  " + address + " ");
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
    }

    void Trigger(const char* action) const { Find<QAction>(action)->trigger(); }

    // The tests start at most one download, so index 0 is the only record; callers treat a null
    // result as no record yet.
    TLocalDownloadInfo* OnlyRecord() const { return services_->System().Records().Get(0); }

    // Polls until the only record exists and has `status`, giving up after `limit` (60 seconds by
    // default).
    bool WaitForStatus(const std::string& status, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return test::WaitFor([&] { return OnlyRecord() && OnlyRecord()->Status() == status; }, limit);
    }

    // The served file on disk is the reference that each download must match byte for byte.
    std::string ServerFile() const { return test::ServiceEnv("KALVO_TEST_NGINX_ROOT") + "/random-10m.bin"; }
};

TEST_F(CommandsTest, AddUrlFetchesTheAddressToAByteIdenticalFileAndRemembersIt)
{
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    Start();
    // Without "://" the address is taken as http.
    const QString address = QString::fromStdString(nginx.substr(std::string("http://").size()) + "/random-10m.bin");
    AddThroughDialog(address);
    ASSERT_NE(nullptr, OnlyRecord());
    ASSERT_TRUE(WaitForStatus(StatusDone));
    EXPECT_EQ(test::ReadFileOrEmpty(ServerFile()), test::ReadFileOrEmpty(OnlyRecord()->LocalFileName));
    EXPECT_EQ(QStringList({"random-10m.bin"}), Listed());
    // The dialog appends the trimmed address plus a newline to LastURLs in the home folder.
    EXPECT_EQ(address.toStdString() + "\n", test::ReadFileOrEmpty(HomeDir() + "/LastURLs"));

    // What is no address the program fetches adds nothing.
    AddThroughDialog("gopher://example.org/file.txt");
    // The record count stays at 1, so no second download was created.
    EXPECT_EQ(1, services_->System().Records().Count());
}

TEST_F(CommandsTest, PauseScheduleAndResumeASlowedDownloadThatThenCompletes)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    Start({QString::fromStdString(slow + "/random-10m.bin")});
    TDownloadSystem& system = services_->System();
    // Waits until bytes have arrived, so Pause acts on a download that already has part data.
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord() && system.Snapshot(*OnlyRecord()).BytesDone > 0; }));
    ClickRow("random-10m.bin");
    EXPECT_TRUE(Find<QAction>("Pause1")->isEnabled());
    // View as text stays disabled until the file is done; after completion both entries flip.
    EXPECT_FALSE(Find<QAction>("ViewAsText1")->isEnabled());

    const struct {
        const char* action;
        const std::string& status;
    } steps[] = {{"Pause1", StatusPaused}, {"Schedule1", StatusScheduled}};
    // Pause stops the downloader, so before Schedule the loop resumes it and waits for a new
    // downloader.
    for (const auto& step : steps) {
        if (system.AssociatedDownloader(OnlyRecord()) == nullptr) {
            Trigger("Resume1");
            ASSERT_TRUE(test::WaitFor([&] { return system.AssociatedDownloader(OnlyRecord()) != nullptr; }));
        }
        Trigger(step.action);
        // The command counts as done once the record has no downloader; only then are the status
        // and files checked.
        ASSERT_TRUE(test::WaitFor([&] { return system.AssociatedDownloader(OnlyRecord()) == nullptr; })) << step.action;
        EXPECT_EQ(step.status, OnlyRecord()->Status()) << step.action;
        // The status is checked both in memory and in the record's stored values under the temp
        // file's name.
        EXPECT_EQ(step.status, StoredValue(NameOf(OnlyRecord()->TempFileName), "Status")) << step.action;
        EXPECT_GT(system.BytesDownloaded(OnlyRecord()->TempFileName), 0) << "the part files stay";
    }
    Trigger("Resume1");
    ASSERT_TRUE(WaitForStatus(StatusDone));
    EXPECT_EQ(test::ReadFileOrEmpty(ServerFile()), test::ReadFileOrEmpty(OnlyRecord()->LocalFileName));
    ClickRow("random-10m.bin");
    EXPECT_FALSE(Find<QAction>("Pause1")->isEnabled());
    EXPECT_TRUE(Find<QAction>("ViewAsText1")->isEnabled());
    EXPECT_TRUE(Find<QAction>("ReDownload2")->isEnabled());
}

TEST_F(CommandsTest, DeletingARunningDownloadLeavesNothingOnDisk)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    Start({QString::fromStdString(slow + "/random-10m.bin")});
    TDownloadSystem& system = services_->System();
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord() && system.Snapshot(*OnlyRecord()).BytesDone > 0; }));
    const std::string stem = OnlyRecord()->TempFileName, file = OnlyRecord()->LocalFileName;
    ClickRow("random-10m.bin");
    // Queues a yes for the question that Delete asks about an unfinished file.
    boxes_.Answers = {true};
    Trigger("Delete1");
    EXPECT_EQ(QStringList({"One or more of the files are not downloaded. Delete anyway?"}), boxes_.Questions);
    // Deletion finishes asynchronously: the test waits for the downloader and the record to be
    // gone together.
    ASSERT_TRUE(test::WaitFor([&] { return system.Downloaders().empty() && system.Records().Count() == 0; }));
    EXPECT_TRUE(test::WaitFor([&] { return system.BytesDownloaded(stem) == 0; })) << "the part files go";
    // Both the record's .dat file and the target file must be gone.
    EXPECT_FALSE(std::filesystem::exists(stem + ".dat"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(QStringList(), Listed());
}

TEST_F(CommandsTest, ReDownloadFetchesAFinishedFileAgain)
{
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    Start({QString::fromStdString(nginx + "/random-10m.bin")});
    ASSERT_TRUE(WaitForStatus(StatusDone));
    const std::string file = OnlyRecord()->LocalFileName;
    // Overwrites the finished file, so only a real second download can make it match again.
    std::ofstream(file, std::ios::trunc) << "damaged";
    ClickRow("random-10m.bin");
    Trigger("ReDownload2");
    // Waits first for the status to leave Done, so the next wait cannot pass on the old Done.
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord()->Status() != StatusDone; }));
    ASSERT_TRUE(WaitForStatus(StatusDone));
    EXPECT_EQ(test::ReadFileOrEmpty(ServerFile()), test::ReadFileOrEmpty(file));
    // Re-Download reuses the record rather than adding one.
    EXPECT_EQ(1, services_->System().Records().Count());
}

}  // namespace
}  // namespace kalvo
