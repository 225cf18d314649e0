/*
 * Checks where the program keeps its files. With the fixture's environment, ProgramFolder is
 * HomeDir() plus a slash; with KALVO_HOME unset it moves under XDG_DATA_HOME.
 */
#include "platform/Locations.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <filesystem>

using namespace kalvo;

class LocationsTest : public test::IsolatedTest {};

TEST_F(LocationsTest, ProgramFolderComesFromKalvoHomeElseXdgDataHome)
{
    EXPECT_EQ(ProgramFolder(), HomeDir() + "/");
    EXPECT_EQ(CategoryFile(), HomeDir() + "/cat.dat");
    EXPECT_EQ(DefaultPartialDownloadsFolder(), HomeDir() + "/Partial Downloads");

    // XDG_DATA_HOME is process-wide, so it is saved and restored right after the one call that
    // needs it, before any expectation can fail.
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qunsetenv("KALVO_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(PathOf("data")));
    const std::string folder = ProgramFolder();
    hadXdg ? void(qputenv("XDG_DATA_HOME", savedXdg)) : void(qunsetenv("XDG_DATA_HOME"));
    EXPECT_EQ(folder, PathOf("data") + "/kalvo-downloader/");
    // ProgramFolder also creates the folder it derives from XDG_DATA_HOME.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
}

TEST_F(LocationsTest, ShippedFilesAreLookedUpInTheProgramFolderFirst)
{
    // A shipped file that exists nowhere still resolves to the program folder path.
    EXPECT_EQ(ShippedFile("no-such-file.lst"), HomeDir() + "/no-such-file.lst");
    WriteFile("home/mirrors.lst", "own copy");
    EXPECT_EQ(ShippedFile("mirrors.lst"), HomeDir() + "/mirrors.lst");
}

TEST_F(LocationsTest, SystemFolders)
{
    const std::string downloads = DefaultDownloadFolder();
    EXPECT_FALSE(downloads.empty());
    EXPECT_NE(downloads.back(), '/');
    // Both paths are canonicalised, so a symlinked executable still compares equal.
    EXPECT_EQ(std::filesystem::canonical(ProgramPath()), std::filesystem::canonical("/proc/self/exe"));
}
