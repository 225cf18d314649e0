// TFtpClient against a real FTP server (vsftpd, started by the test command:
// tests/support/services/vsftpd.sh). The files it serves are written into its
// anonymous root by the tests themselves.
#include "FtpDriver.h"

#include "core/AtomicFile.h"
#include "support/ServiceEnv.h"
#include "support/TestEnvironment.h"

#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace kalvo;
using test::FtpDriver;

namespace {

// xorshift32 with shifts 13, 17 and 5. Or-ing the seed with 1 keeps the state non-zero, because a
// zero state would stay zero. The same size and seed always give the same bytes, so expected
// content can be rebuilt.
std::string Pattern(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    uint32_t x = seed | 1u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return s;
}

class FtpVsftpdTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_FTP_URL");
        KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_FTP_ROOT");
        const QUrl parsed(QString::fromStdString(url));
        ASSERT_TRUE(parsed.isValid() && !parsed.host().isEmpty()) << url;
        host_ = parsed.host().toStdString();
        // QUrl::port(21) falls back to 21 when the URL names no port.
        port_ = std::to_string(parsed.port(21));
        root_ = root;
    }

    void TearDown() override
    {
        // Removes every file this test put into the server root; unlink results are ignored.
        for (const std::string& path : served_)
            ::unlink(path.c_str());
    }

    // A file in the server's root, named uniquely for this test; returns its remote name.
    std::string Serve(const std::string& name, const std::string& content)
    {
        // The process id and the test name in the remote name keep concurrent runs from using the
        // same file.
        const std::string remote = UniqueName(name);
        WriteFileAtomic(root_ + "/" + remote, content, 0644);
        served_.push_back(root_ + "/" + remote);
        return remote;
    }

    // A sparse file of the given size in the server's root.
    std::string ServeSparse(const std::string& name, int64_t size)
    {
        const std::string remote = UniqueName(name);
        const std::string path = root_ + "/" + remote;
        // An empty file is created first, then truncate extends it to the requested size without
        // writing data. On failure the test is marked failed, but the name is still returned.
        WriteFileAtomic(path, "", 0644);
        served_.push_back(path);
        if (::truncate(path.c_str(), off_t(size)) != 0)
            ADD_FAILURE() << "cannot size " << path;
        return remote;
    }

    std::unique_ptr<FtpDriver> NewClient(bool passive)
    {
        auto ftp = std::make_unique<FtpDriver>(host_, port_);
        (*ftp)->Passive = passive;
        (*ftp)->HostDirName = "/";
        (*ftp)->LocalFileName = PathOf("local.part");
        (*ftp)->Options |= ftpNoAutoResumeAt;
        return ftp;
    }

    // The calling order of a fresh connection up to the transfer; returns
    // the Error of the transfer.
    int FreshDownload(FtpDriver& ftp)
    {
        // Expected replies along the way: 230 after login, 250 after CWD, 350 after REST, and the
        // final transfer result comes from Get.
        EXPECT_EQ(ftp.Connect(), 0) << ftp->LastResponse();
        EXPECT_EQ(ftp->StatusCode(), 230);
        EXPECT_EQ(ftp.Type(), 0) << ftp->LastResponse();
        EXPECT_EQ(ftp.Cwd(), 0) << ftp->LastResponse();
        EXPECT_EQ(ftp->StatusCode(), 250);
        EXPECT_EQ(ftp.Size(), 0) << ftp->LastResponse();
        EXPECT_EQ(ftp.Rest(), 0) << ftp->LastResponse();
        EXPECT_EQ(ftp->StatusCode(), 350);
        return ftp.Get();
    }

private:
    std::string UniqueName(const std::string& name) const
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Gives names like "kalvo-<pid>-<test name>-<name>".
        return "kalvo-" + std::to_string(::getpid()) + "-" + info->name() + "-" + name;
    }

    std::string host_, port_, root_;
    std::vector<std::string> served_;
};

TEST_F(FtpVsftpdTest, WholeFileInPassiveAndActiveMode)
{
    const std::string content = Pattern(700001, 7);
    const std::string remote = Serve("whole.bin", content);
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        auto ftp = NewClient(passive);
        (*ftp)->HostFileName = remote;
        // The local file starts with unrelated bytes, and afterwards it must equal the served
        // content exactly, so those bytes must not survive.
        WriteFile("local.part", "old bytes");
        EXPECT_EQ(FreshDownload(*ftp), 0) << (*ftp)->LastResponse();
        EXPECT_EQ((*ftp)->SizeResult(), int64_t(content.size()));
        EXPECT_EQ((*ftp)->StatusCode(), 226);
        EXPECT_TRUE(ReadWholeFile(PathOf("local.part")) == content) << "received file differs";
    }
}

TEST_F(FtpVsftpdTest, ResumesAtAnOffsetIntoAnExistingLocalFile)
{
    const std::string content = Pattern(1 << 20, 11);
    const std::string remote = Serve("resume.bin", content);
    // ResumeAt = 300000 + 7000 = 307000 is the remote offset, and LocalResumeAt = 7000 is where
    // writing continues locally. The file must end up as content from 300000 to the end, 1048576 -
    // 300000 = 748576 bytes.
    const size_t start = 300000, existing = 7000;
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        auto ftp = NewClient(passive);
        (*ftp)->HostFileName = remote;
        // The part starting at `start` already holds `existing` bytes.
        WriteFile("local.part", content.substr(start, existing));
        (*ftp)->ResumeAt = int64_t(start + existing);
        (*ftp)->LocalResumeAt = int64_t(existing);
        EXPECT_EQ(FreshDownload(*ftp), 0) << (*ftp)->LastResponse();
        EXPECT_TRUE(ReadWholeFile(PathOf("local.part")) == content.substr(start)) << "resumed part differs";

        // The same connection, still ready, fetches another part with RestGetAsync alone.
        (*ftp)->LocalFileName = PathOf("second.part");
        (*ftp)->ResumeAt = 900000;
        (*ftp)->LocalResumeAt = 0;
        // The second file must hold the last 1048576 - 900000 = 148576 bytes.
        EXPECT_EQ(ftp->RestGet(), 0) << (*ftp)->LastResponse();
        EXPECT_TRUE(ReadWholeFile(PathOf("second.part")) == content.substr(900000)) << "second part differs";
    }
}

TEST_F(FtpVsftpdTest, SizeOfAFileLargerThanTwoGigabytes)
{
    // 3 GiB + 5 = 3221225477, above the 32-bit signed range, so SizeResult must carry a 64-bit
    // value.
    const int64_t size = (int64_t(3) << 30) + 5;
    auto ftp = NewClient(true);
    (*ftp)->HostFileName = ServeSparse("large.bin", size);
    // `ftp->` goes through the unique_ptr to the driver's operations, while `(*ftp)->` goes
    // through FtpDriver::operator-> to the client itself.
    ASSERT_EQ(ftp->Connect(), 0) << (*ftp)->LastResponse();
    ASSERT_EQ(ftp->Type(), 0);
    ASSERT_EQ(ftp->Size(), 0) << (*ftp)->LastResponse();
    EXPECT_EQ((*ftp)->SizeResult(), size);
}

TEST_F(FtpVsftpdTest, MissingDirectoryAndFileAreRefusedWith550)
{
    auto ftp = NewClient(true);
    (*ftp)->HostFileName = "kalvo-no-such-file.bin";
    ASSERT_EQ(ftp->Connect(), 0);
    (*ftp)->HostDirName = "/kalvo-no-such-dir";
    // For refused commands, the error returned equals the server's reply code, and ErrorMessage
    // holds the server's reply text.
    EXPECT_EQ(ftp->Cwd(), 550);
    EXPECT_EQ((*ftp)->ErrorMessage(), (*ftp)->LastResponse());
    EXPECT_EQ(ftp->Size(), 550);
    // A refused SIZE leaves SizeResult at 0.
    EXPECT_EQ((*ftp)->SizeResult(), 0);
    EXPECT_EQ(ftp->Get(), 550);
    EXPECT_EQ((*ftp)->StatusCode(), 550);
}

TEST_F(FtpVsftpdTest, WrongPasswordForAUserIsRefused)
{
    auto ftp = NewClient(true);
    (*ftp)->UserName = "kalvo-no-such-user";
    // An unknown user with the default password is refused at login with 530.
    EXPECT_EQ(ftp->Connect(), 530);
    EXPECT_EQ((*ftp)->StatusCode(), 530);
}

}  // namespace
