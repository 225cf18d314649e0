/*
 * Tests for the shell helpers. RunFile must start a command line as written, with quoted paths
 * kept whole, and must fail on blank input or an unknown program. Callbrowser must pass an address
 * with spaces and ampersands to the opener found on PATH as a single argument, and must reject an
 * empty address.
 */
#include "platform/Shell.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QFile>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kalvo;
namespace fs = std::filesystem;

class ShellTest : public test::TempDirTest {};

TEST_F(ShellTest, RunFileStartsTheCommandWithItsArguments)
{
    const std::string target = PathOf("made by touch");
    ASSERT_TRUE(RunFile("touch \"" + target + "\""));
    // RunFile returns once the command has started, so the test polls for the file.
    EXPECT_TRUE(test::WaitFor([&] { return fs::exists(target); }));
}

TEST_F(ShellTest, RunFileReportsWhatCannotStart)
{
    EXPECT_FALSE(RunFile(""));
    EXPECT_FALSE(RunFile("   "));
    EXPECT_FALSE(RunFile(PathOf("no-such-program") + " arg"));
}

TEST_F(ShellTest, CallbrowserHandsTheAddressToTheDesktopOpener)
{
    // A stand-in opener early on PATH records what it is given.
    const std::string bin = PathOf("bin");
    fs::create_directory(bin);
    const std::string log = PathOf("opened.txt");
    const std::string opener = bin + "/xdg-open";
    WriteFile("bin/xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log + ".tmp\" && mv \"" + log + ".tmp\" \"" + log + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin) + ":" + savedPath);

    const bool started = Callbrowser("https://example.org/a b?x=1&y=2");
    // PATH is restored before any assertion, so a failing check cannot leave it changed.
    qputenv("PATH", savedPath);
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(log); }));
    QFile file(QString::fromStdString(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "https://example.org/a b?x=1&y=2\n");

    EXPECT_FALSE(Callbrowser(""));
}
