// Which commands the focused row of the download list allows, and what a
// double-click on a row does, for records in every state.
#include "manager/RowCommands.h"

#include "core/Constants.h"
#include "manager/LocalDownloadInfo.h"
#include "support/TestEnvironment.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace kalvo {
namespace {

class RowCommandsTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        InitTranslatedConstants();
    }

    std::unique_ptr<TLocalDownloadInfo> Record(const std::string& status, const std::string& fileName) const
    {
        auto record = std::make_unique<TLocalDownloadInfo>(nullptr, PathOf("REC"));
        record->SetStatus(status);
        record->LocalFileName = "/downloads/" + fileName;
        return record;
    }
};

TEST_F(RowCommandsTest, CommandsFollowTheFocusedRowsStateAndFile)
{
    // Archives named "with-setup" hold a setup program.
    const THasInstaller installer = [](const std::string& zip) { return zip.find("with-setup") != std::string::npos; };
    const struct {
        const std::string& status;
        const char* file;
        TRowCommands expected;  // Extract, Install, Pause, Resume, Schedule, ViewAsText, ReDownload
    } cases[] = {
        {StatusDone, "setup.ZIP", {true, false, false, false, false, true, true}},
        {StatusDone, "with-setup.zip", {true, true, false, false, false, true, true}},
        {StatusDone, "notes.zip.txt", {false, false, false, false, false, true, true}},
        {StatusDone, "zip", {false, false, false, false, false, true, true}},
        {StatusPaused, "with-setup.zip", {false, false, true, true, true, false, true}},
        {StatusScheduled, "a.iso", {false, false, true, true, true, false, true}},
        {StatusQueued, "a.iso", {false, false, true, true, true, false, false}},
        {StatusDownloading, "a.iso", {false, false, true, true, true, false, false}},
        {StatusLostConnection, "a.iso", {false, false, true, true, true, false, false}},
    };
    for (const auto& c : cases) {
        const auto record = Record(c.status, c.file);
        EXPECT_EQ(CommandsForRow(record.get(), installer), c.expected) << c.status << " " << c.file;
    }
    EXPECT_EQ(CommandsForRow(nullptr, installer), TRowCommands{});
    // Without a way to look into archives, Extract and Install stays off.
    EXPECT_FALSE(CommandsForRow(Record(StatusDone, "with-setup.zip").get(), nullptr).ExtractAndInstall);
}

TEST_F(RowCommandsTest, DoubleClickActsByStateJobAndRetry)
{
    QTimer retry;
    const struct {
        const std::string& status;
        const char* file;
        bool job;
        bool retryPending;
        TRowAction action;
    } cases[] = {
        {StatusDownloading, "a.iso", true, false, TRowAction::ShowProgress},
        {StatusLostConnection, "a.iso", true, true, TRowAction::RetryNow},
        {StatusDone, "setup.Zip", false, false, TRowAction::Extract},
        {StatusDone, "tool.exe", false, false, TRowAction::OpenFile},
        {StatusPaused, "a.iso", false, false, TRowAction::Start},
        {StatusScheduled, "a.iso", false, false, TRowAction::Start},
        {StatusLostConnection, "a.iso", false, false, TRowAction::Start},
        {StatusQueued, "a.iso", false, false, TRowAction::Nothing},
    };
    for (const auto& c : cases) {
        auto record = Record(c.status, c.file);
        record->RetryTimer = c.retryPending ? &retry : nullptr;
        EXPECT_EQ(RowActivation(record.get(), c.job), c.action) << c.status << " " << c.file;
    }
    EXPECT_EQ(RowActivation(nullptr, false), TRowAction::Nothing);
}

}  // namespace
}  // namespace kalvo
