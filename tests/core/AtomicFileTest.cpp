#include "core/AtomicFile.h"
#include "core/FileLock.h"
#include "core/ReportError.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <atomic>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace kalvo;

class AtomicFileTest : public test::TempDirTest {};

TEST_F(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFiles)
{
    const std::string path = PathOf("record.dat");
    WriteFileAtomic(path, "old");
    WriteFileAtomic(path, std::string(100000, 'x'));
    EXPECT_EQ(ReadWholeFile(path), std::string(100000, 'x'));
    EXPECT_EQ(QDir(QString::fromStdString(Dir())).entryList(QDir::Files), QStringList{"record.dat"});
}

TEST_F(AtomicFileTest, AppliesRequestedMode)
{
    const std::string path = PathOf("secret.reg");
    WriteFileAtomic(path, "x", 0600);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, FailureLeavesOldContent)
{
    const std::string path = PathOf("keep.txt");
    WriteFileAtomic(path, "precious");
    // A folder that cannot be written to: the write fails and the old file stays.
    ::chmod(Dir().c_str(), 0500);
    if (::access(Dir().c_str(), W_OK) == 0) {
        // Root ignores permission bits; use a target whose folder does not exist instead.
        ::chmod(Dir().c_str(), 0700);
        EXPECT_THROW(WriteFileAtomic(PathOf("missing/keep.txt"), "new"), std::runtime_error);
    } else {
        EXPECT_THROW(WriteFileAtomic(path, "new"), std::runtime_error);
        ::chmod(Dir().c_str(), 0700);
    }
    EXPECT_EQ(ReadWholeFile(path), "precious");
}

// The files of a folder in the order the file system lists them, hidden ones included.
QStringList FilesIn(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Files old and new are written through one scratch file: each keeps its own
// content and the mode asked for, the scratch file is the only other file
// while the writer lives, and it goes when the writer closes.
TEST_F(AtomicFileTest, ExchangeWriterKeepsOneScratchFileBesideTheFilesItWrites)
{
    TExchangeWriter writer;
    WriteFileAtomic(PathOf("a.dat"), "old a", 0644);
    for (int round = 0; round < 3; ++round)
        for (const char* name : {"a.dat", "b.dat", "c.dat"})
            writer.Write(PathOf(name), std::string(name) + " " + std::to_string(round), 0600);

    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        EXPECT_EQ(ReadWholeFile(PathOf(name)), std::string(name) + " 2");
        struct stat st {};
        ASSERT_EQ(::stat(PathOf(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    const QStringList files = FilesIn(Dir());
    ASSERT_EQ(files.size(), 4) << files.join(' ').toStdString();
    EXPECT_TRUE(files[0].startsWith(".exchange.")) << files[0].toStdString();

    writer.Close();
    EXPECT_EQ(FilesIn(Dir()), (QStringList{"a.dat", "b.dat", "c.dat"}));
    writer.Write(PathOf("a.dat"), "after close", 0600);
    EXPECT_EQ(ReadWholeFile(PathOf("a.dat")), "after close");
    EXPECT_EQ(FilesIn(Dir()).size(), 3);
}

// Scratch files of processes that ended go; those of running processes, and
// one a writer holds locked, stay, as does every other file.
TEST_F(AtomicFileTest, LeftoverScratchFilesOfEndedProcessesAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child), running = std::to_string(::getppid());
    for (const std::string& name :
         std::vector<std::string>{".exchange." + ended + ".aB3dE6", ".exchange." + ended + ".held00",
                                  ".exchange." + running + ".cD4eF7", ".exchange.x.gH5iJ8", "A.dat"})
        WriteFile(name, "x");
    const auto held = TFileLock::TryLock(PathOf(".exchange." + ended + ".held00"));
    ASSERT_TRUE(held);

    std::vector<std::string> names;
    for (const QString& name : FilesIn(Dir()))
        names.push_back(name.toStdString());
    TExchangeWriter::RemoveLeftovers(Dir(), names);

    QStringList kept{QString::fromStdString(".exchange." + ended + ".held00"),
                     QString::fromStdString(".exchange." + running + ".cD4eF7"), ".exchange.x.gH5iJ8", "A.dat"};
    kept.sort();
    EXPECT_EQ(FilesIn(Dir()), kept);
}

TEST_F(AtomicFileTest, ExchangeWriterFailureLeavesTheFolderAsItWas)
{
    TExchangeWriter writer;
    EXPECT_THROW(writer.Write(PathOf("missing/a.dat"), "x", 0600), std::runtime_error);
    EXPECT_TRUE(FilesIn(Dir()).isEmpty());
}

// While files of one folder are rewritten through one scratch file again and
// again, a reader in another thread reads each of them only ever whole and as
// itself: never half rewritten, never another file's content.
TEST_F(AtomicFileTest, ReaderSeesOnlyWholeVersionsWhileFilesAreExchanged)
{
    // "name n:" and n times the name's letter: whole and its own, or not.
    auto content = [](char letter, int n) {
        return std::string(1, letter) + " " + std::to_string(n) + ":" + std::string(size_t(n % 5000), letter);
    };
    auto whole = [](char letter, const std::string& text) {
        const size_t colon = text.find(':');
        if (text.size() < 3 || text[0] != letter || colon == std::string::npos)
            return false;
        const int n = std::stoi(text.substr(2, colon - 2));
        return text.substr(colon + 1) == std::string(size_t(n % 5000), letter);
    };
    TExchangeWriter writer;
    for (char letter : {'a', 'b'})
        writer.Write(PathOf(std::string(1, letter)), content(letter, 0), 0600);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, broken{0};
    std::thread reader([&] {
        while (!stop)
            for (char letter : {'a', 'b'}) {
                if (!whole(letter, ReadWholeFile(PathOf(std::string(1, letter)))))
                    ++broken;
                ++reads;
            }
    });
    for (int n = 1; n < 3000 || reads < 1000; ++n)
        writer.Write(PathOf(std::string(1, "ab"[n % 2])), content("ab"[n % 2], n), 0600);
    stop = true;
    reader.join();
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
}

TEST(ContainTest, ReportsFailureAndReturnsWhatWasAssigned)
{
    int result = 0;
    const bool completed = Contain("function Sample: integer", [&] {
        result = 7;
        throw std::runtime_error("boom");
        result = 8;
    });
    EXPECT_FALSE(completed);
    EXPECT_EQ(result, 7);

    EXPECT_TRUE(Contain("procedure Fine", [&] { result = 9; }));
    EXPECT_EQ(result, 9);
    EXPECT_FALSE(Contain("procedure Odd", [] { throw 42; }));
}
