// The desktop program as a whole process: a log-out (SIGTERM) or an
// interrupt (SIGINT) ends it the orderly way, storing the window's layout and
// the settings, without asking anything.
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include "core/IniFile.h"
#include "integration/SingleInstance.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace kalvo {
namespace {

using namespace std::chrono_literals;

// Runs the built program as a child process in the isolated test tree and checks how it ends. The
// signal test writes a download record marked Downloading and an orphan part file. It starts the
// program offscreen with HOME in the test tree, waits until the orphan is gone, and sends the
// parameter's signal. It then expects exit code 0, the window position and column widths in the
// settings file, and the record turned to Paused. The uninstall test runs the program without a
// display beside an instance held by this process, and checks which manifest it removes and that
// nothing is handed over.
class KalvoProcessTest : public test::IsolatedTest, public ::testing::WithParamInterface<int> {};

TEST_P(KalvoProcessTest, ASignalEndsTheProgramStoringLayoutAndRecords)
{
    const std::string partial = HomeDir() + "/Partial Downloads";
    std::filesystem::create_directories(partial);
    std::filesystem::create_directories(ConfigDir());
    {
        IniFile record(partial + "/KEPT0001.dat");
        record.WriteString("Options", "URL", "http://example.org/kept.bin");
        record.WriteString("Options", "LocalFileName", PathOf("kept.bin"));
        record.WriteString("Options", "Status", "Downloading");
        record.WriteString("Options", "FileSize", "100");
        record.Save();
    }
    // A three-byte part file with the record's stem; it must still exist after the shut-down.
    std::ofstream(partial + "/KEPT0001.0") << "abc";
    // Removed at start-up: a sign that the program has started its services.
    const std::string orphan = partial + "/ORPHAN01.0";
    // This file has no record, and start-up deletes it; its disappearance is the only sign of
    // readiness the test waits for, up to 30 seconds.
    std::ofstream(orphan) << "x";

    QProcess kalvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The update check is aimed at the loopback address, so it never leaves the machine.
    environment.insert("KALVO_UPDATE_URL", "http://127.0.0.1:9/kv_ver.txt");
    environment.insert("HOME", QString::fromStdString(PathOf("user")));
    kalvo.setProcessEnvironment(environment);
    kalvo.start(KALVO_PATH, {});
    ASSERT_TRUE(kalvo.waitForStarted());
    ASSERT_TRUE(test::WaitFor([&] { return !std::filesystem::exists(orphan); }, 30s));
    ::kill(pid_t(kalvo.processId()), GetParam());
    ASSERT_TRUE(kalvo.waitForFinished(10000)) << "still running after the signal";
    EXPECT_EQ(QProcess::NormalExit, kalvo.exitStatus());
    EXPECT_EQ(0, kalvo.exitCode()) << kalvo.readAllStandardError().toStdString();

    const std::string settings = test::ReadFileOrEmpty(ConfigDir() + "/registry.reg");
    EXPECT_NE(std::string::npos, settings.find("[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Form_Main Position]"));
    EXPECT_NE(std::string::npos, settings.find("\"CategoriesPanelWidth\"="));
    EXPECT_NE(std::string::npos, settings.find("\"VDT_Downloads_ColWidth_FileName\"="));
    EXPECT_TRUE(std::filesystem::exists(partial + "/KEPT0001.0"));
    const IniFile record(partial + "/KEPT0001.dat");
    // The record written as Downloading is stored back as Paused.
    EXPECT_EQ("Paused", record.ReadString("Options", "Status", ""));
}

// Runs the signal test once for each of the two signals.
INSTANTIATE_TEST_SUITE_P(Signals, KalvoProcessTest, ::testing::Values(SIGTERM, SIGINT));

// "kalvo /uninstall" takes our manifests out of the browsers' folders, needs no
// display, acts although another instance runs (it is no address to hand
// over), and leaves a file of the same name that is not ours.
class KalvoUninstallTest : public test::IsolatedTest {};

TEST_F(KalvoUninstallTest, RemovesOurManifestsOnlyWithoutAWindowBesideARunningInstance)
{
    const std::string user = PathOf("user");
    const std::string ours = user + "/.mozilla/native-messaging-hosts/com.kalvo_downloader.host.json";
    const std::string other = user + "/.config/chromium/NativeMessagingHosts/com.kalvo_downloader.host.json";
    // Both files share the manifest name but sit in different browser folders; only the one whose
    // path names kalvo-native-host is expected to go.
    for (const auto& [file, program] :
         {std::pair{ours, "/usr/bin/kalvo-native-host"}, std::pair{other, "/usr/bin/somebody-elses-host"}}) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << R"({"name":"com.kalvo_downloader.host","path":")" << program << "\"}";
    }
    // This process takes the instance role first, so the started program finds another instance
    // running; the handler records any text it is handed.
    TInstanceManager running;
    ASSERT_EQ(TInstanceCheck::First, running.Check("").Result);
    std::vector<std::string> handedOver;
    running.SetHandler([&](const std::string& text) {
        handedOver.push_back(text);
        return true;
    });
    QProcess kalvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(user));
    // With DISPLAY and QT_QPA_PLATFORM removed, the program has no display to open.
    environment.remove("DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    kalvo.setProcessEnvironment(environment);
    kalvo.start(KALVO_PATH, {"/uninstall"});
    ASSERT_TRUE(test::WaitFor([&] { return kalvo.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(0, kalvo.exitCode()) << kalvo.readAllStandardError().toStdString();
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(handedOver.empty()) << "handed over: " << handedOver.front();
}

}  // namespace
}  // namespace kalvo
