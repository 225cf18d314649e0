/*
 * Checks the Linux autostart entry: QuoteExecArgument turns a program path into a desktop-entry
 * Exec value, and WriteAutostartEntry and RemoveAutostartEntry create and delete that entry under
 * XDG_CONFIG_HOME. SetUp points XDG_CONFIG_HOME into the test's own folder.
 */
#include "platform/Autostart.h"
#include "support/TestEnvironment.h"

#include <QtGlobal>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kalvo;

class AutostartTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        test::TempDirTest::SetUp();
        SetEnv("XDG_CONFIG_HOME", PathOf("config"));
    }
};

TEST_F(AutostartTest, ExecQuotesAPathAsTheDesktopEntryRulesAsk)
{
    // A path is quoted only when it needs it, as with a space or $. Inside quotes, $, " and
    // backslash each get a backslash, and the desktop-entry string rules double that backslash
    // again, so the one backslash in /x/back\slash becomes four. % becomes %% even without quotes.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/kalvo", "/usr/bin/kalvo"},
        {"/opt/Kalvo Downloader/kalvo", "\"/opt/Kalvo Downloader/kalvo\""},
        {"/home/a$b/kalvo", "\"/home/a\\\\$b/kalvo\""},
        {"/x/say \"hi\"/kalvo", "\"/x/say \\\\\"hi\\\\\"/kalvo\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%/kalvo", "/x/100%%/kalvo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.exec, QuoteExecArgument(c.path)) << c.path;
}

TEST_F(AutostartTest, TheEntryIsWrittenAndRemoved)
{
    const std::string path = PathOf("config/autostart/kalvo-downloader.desktop");
    EXPECT_EQ(path, AutostartEntryPath());
    ASSERT_TRUE(WriteAutostartEntry("/opt/Kalvo Downloader/kalvo"));
    const std::string text = test::ReadFileOrEmpty(path);
    // A find result of 0 means the file begins with the group header.
    EXPECT_EQ(0u, text.find("[Desktop Entry]\n"));
    EXPECT_NE(std::string::npos, text.find("\nExec=\"/opt/Kalvo Downloader/kalvo\"\n"));
    EXPECT_NE(std::string::npos, text.find("\nType=Application\n"));
    EXPECT_TRUE(RemoveAutostartEntry());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing an entry that is already gone still reports success.
    EXPECT_TRUE(RemoveAutostartEntry()) << "removing what is gone succeeds";
}
