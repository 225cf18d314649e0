#include "core/AtomicFile.h"
#include "core/ReportError.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <stdexcept>
#include <sys/stat.h>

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
