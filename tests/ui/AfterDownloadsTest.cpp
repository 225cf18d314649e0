// What happens when the last download ends: the chosen dial-up entry alone is
// hung up through nmcli, and the power-off runs once after a countdown the
// user can cancel; a failed power-off is shown.
#include "MainWindowFixture.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "ui/PowerOffCountdown.h"

#include <QAbstractButton>
#include <QMenu>

#include <filesystem>

namespace kalvo {
namespace {

// The power-off command is replaced by a shell line that appends "off" to a log in the temporary
// folder, so each run adds exactly one line to that log.
class AfterDownloadsTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        SetEnv("KALVO_POWEROFF_COMMAND", "sh -c 'echo off >> \"" + PathOf("poweroff.log") + "\"'");
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    }
    // Returns an empty string until the first run, because a log that does not exist reads as
    // empty.
    std::string PowerOffLog() const { return test::ReadFileOrEmpty(PathOf("poweroff.log")); }
    static QString Tr(const char* text) { return text; }
};

TEST_F(AfterDownloadsTest, ThePowerOffRunsOnceAfterTheCountdownAndNotWhenCancelled)
{
    TPowerOffCountdown countdown(boxes_, Tr, 1);
    countdown.Start();
    // Start is called twice, yet the log must end with a single "off" line, so a second Start
    // during the countdown adds no second run.
    countdown.Start();
    EXPECT_TRUE(countdown.isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return !countdown.Counting(); }));
    ASSERT_TRUE(test::WaitFor([&] { return !PowerOffLog().empty(); }));
    // The extra 300 ms gives any second run time to write its line before the log is checked.
    QTest::qWait(300);
    EXPECT_EQ("off\n", PowerOffLog());

    countdown.Start();
    // After the cancel button is clicked, the countdown stops. 1500 ms later the log still holds
    // only the line from the first run, and no warning was shown.
    countdown.findChild<QAbstractButton*>("Button_CancelPowerOff")->click();
    EXPECT_FALSE(countdown.Counting());
    QTest::qWait(1500);
    EXPECT_EQ("off\n", PowerOffLog());
    EXPECT_EQ("", boxes_.Warnings.join("|").toStdString());
}

TEST_F(AfterDownloadsTest, AFailedPowerOffIsShown)
{
    // This command prints a message and exits with status 1. The expected warning is a fixed first
    // line followed by the command's output.
    SetEnv("KALVO_POWEROFF_COMMAND", "sh -c 'echo not allowed; exit 1'");
    TPowerOffCountdown countdown(boxes_, Tr, 1);
    countdown.Start();
    ASSERT_TRUE(test::WaitFor([&] { return !boxes_.Warnings.isEmpty(); }));
    EXPECT_EQ("The computer could not be powered off:\nnot allowed", boxes_.Warnings.join("|").toStdString());
}

TEST_F(AfterDownloadsTest, TheLastDownloadHangsUpTheChosenEntryOnceAndStartsTheCountdown)
{
    KALVO_REQUIRE_SERVICE(nginx, "KALVO_TEST_NGINX_URL");
    // The script given through KALVO_NMCLI logs each call's arguments. For the --terse listing it
    // prints two connection names, and the program must choose between them.
    const std::string script =
        WriteFile("nmcli", "#!/bin/sh\necho \"$*\" >> '" + PathOf("nmcli.log") +
                               "'\n[ \"$1\" = --terse ] && printf 'Home DSL\\nWired\\n'\nexit 0\n");
    // owner_all with the default replace option makes the script executable by its owner.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SetEnv("KALVO_NMCLI", script);
    WriteBool(section::Options, key::ConnectUsingDialUp, true);
    WriteBool(section::Options, key::DisconnectAfterDownload, true);
    WriteString(section::Options, key::ModemConnectionEntry, "Home DSL");
    Start({QString::fromStdString(nginx + "/random-10m.bin")});
    // The tray menu's switch (the offscreen platform has no tray: its entries go into a menu of the test's).
    QMenu tray;
    window_->AddTrayOptionsEntries(tray);
    QAction* shutdown = tray.findChild<QAction*>("MenuItem_Tray_ShutdownAfterDownloading");
    ASSERT_NE(nullptr, shutdown);
    shutdown->trigger();
    EXPECT_TRUE(services_->Windows().ShutdownAfterDownloading());
    // The first record gets up to 60 s to finish. The hang-up that follows is awaited through the
    // log.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const TLocalDownloadInfo* record = services_->System().Records().Get(0);
            return record && record->Status() == StatusDone;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(
        test::WaitFor([&] { return test::ReadFileOrEmpty(PathOf("nmcli.log")).find("down") != std::string::npos; }));
    // The log must hold exactly one listing call and one down call, and the down call must name
    // only the chosen entry.
    EXPECT_EQ("--terse --fields NAME connection show\nconnection down Home DSL\n",
              test::ReadFileOrEmpty(PathOf("nmcli.log")));
    auto* countdown = window_->findChild<TPowerOffCountdown*>("Form_PowerOff");
    ASSERT_NE(nullptr, countdown);
    EXPECT_TRUE(countdown->Counting());
    // Rejecting the dialog ends the countdown before it runs, so the power-off log stays empty.
    countdown->reject();
    EXPECT_EQ("", PowerOffLog());
}

}  // namespace
}  // namespace kalvo
