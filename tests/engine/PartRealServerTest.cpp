// Part downloaders through their slots against a real nginx and vsftpd
// (tests/support/services/*.sh), on the normal path.
#include "PartTestSupport.h"

#include "core/AtomicFile.h"
#include "engine/PartDownloadSlot.h"
#include "support/HttpTestServer.h"
#include "support/ServiceEnv.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kalvo;
using namespace kalvo::test;

namespace {

class RealServerTest : public PartTest {
protected:
    // Adds a slot to the group that covers start..end inclusive of the mirror and writes to a file
    // in the test folder. A slot of 0..0 is used for a first connection, whose end is then set to
    // the file size minus 1. Every slot's OnChange writes to the shared `last`, so only one slot
    // may run at a time.
    TPartDownloadSlot& NewSlot(TFileMirror& mirror, int64_t start, int64_t end, const std::string& name)
    {
        TPartDownloadSlot& slot = *group.NewSlot();
        slot.StartByte = start;
        slot.EndByte = end;
        slot.FileName = PathOf(name);
        slot.Mirror = &mirror;
        slot.OnChange = [this](TPartDownloadSlot*, TPartDownloaderState state) { last = state; };
        return slot;
    }
    // Starts the slot and waits for an end report.
    TPartDownloaderState Run(TPartDownloadSlot& slot, TFileMirror* mirror = nullptr)
    {
        // Resetting first keeps an end state left by an earlier run, such as pdsDone, from ending
        // the wait at once.
        last = pdsConnecting;
        slot.Start(mirror);
        // If 60 seconds pass without an end report, the returned state is not an end state and the
        // calling ASSERT fails.
        WaitFor([&] { return PartRecorder::IsEnd(last); }, std::chrono::seconds(60));
        return last;
    }

    TPartDownloadSlots group;
    TPartDownloaderState last = pdsConnecting;
};

TEST_F(RealServerTest, NginxFirstConnectionAndARange)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    const std::string file = test::ReadFileOrEmpty(root + "/random-10m.bin");
    // 10 << 20 is 10485760 bytes. The whole copy is needed as the reference for every check below.
    ASSERT_EQ(file.size(), size_t(10 << 20));
    TFileMirror mirror(url + "/random-10m.bin");

    TPartDownloadSlot& first = NewSlot(mirror, 0, 0, "whole");
    ASSERT_EQ(Run(first), pdsDone) << first.Status;
    // The first connection must report that the server takes ranges, because the range slots below
    // depend on it.
    EXPECT_EQ(first.PartDownloader->Resume, ResumeYes);
    EXPECT_EQ(first.RemoteFileSize, int64_t(file.size()));
    EXPECT_EQ(first.EndByte, int64_t(file.size()) - 1);
    EXPECT_EQ(first.GetBytesDone(), int64_t(file.size()));
    EXPECT_TRUE(test::ReadFileOrEmpty(first.FileName) == file);

    // Both bounds are included, so 3000000..3999999 is 1000000 bytes, which is why the substring
    // length is kEnd - kStart + 1.
    constexpr int64_t kStart = 3000000, kEnd = 3999999;
    TPartDownloadSlot& range = NewSlot(mirror, kStart, kEnd, "range");
    ASSERT_EQ(Run(range), pdsDone) << range.Status;
    range.ResizePartFile();
    EXPECT_TRUE(test::ReadFileOrEmpty(range.FileName) == file.substr(kStart, kEnd - kStart + 1));
    EXPECT_EQ(range.RemoteFileSize, int64_t(file.size()));

    // Restarted on its grown part file: the rest of the range, no size mismatch.
    TPartDownloadSlot& restarted = NewSlot(mirror, 6000000, 8999999, "restarted");
    // Pre-fills the part file for start byte 6000000 with the first 1234567 bytes of the range.
    // That leaves 3000000 - 1234567 = 1765433 bytes, from byte 7234567 on.
    WriteFile("restarted.6000000", file.substr(6000000, 1234567));
    ASSERT_EQ(Run(restarted), pdsDone) << restarted.Status;
    ASSERT_EQ(Run(restarted), pdsDone) << restarted.Status;  // the same part downloader again
    restarted.ResizePartFile();
    // 8999999 - 6000000 + 1 = 3000000 bytes are expected in total.
    EXPECT_TRUE(test::ReadFileOrEmpty(restarted.FileName) == file.substr(6000000, 3000000));
}

TEST_F(RealServerTest, VsftpdFirstConnectionThenRangesOnTheSameConnection)
{
    KALVO_REQUIRE_SERVICE(url, "KALVO_TEST_FTP_URL");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_FTP_ROOT");
    // The process id keeps parallel runs that share the FTP root from using the same file.
    const std::string name = "kalvo-parts-" + std::to_string(::getpid()) + ".bin";
    const std::string content = PatternBytes(0, 3000000);
    // Writing atomically with mode 0644 keeps the served file from being seen half-written and
    // lets the server read it.
    WriteFileAtomic(root + "/" + name, content, 0644);
    // The destructor unlinks the served file whenever the test leaves, including when an ASSERT
    // returns early.
    struct Cleanup {
        std::string path;
        ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{root + "/" + name};
    TFileMirror mirror(url + "/" + name);

    TPartDownloadSlot& first = NewSlot(mirror, 0, 0, "whole");
    ASSERT_EQ(Run(first), pdsDone) << first.Status;
    EXPECT_EQ(first.RemoteFileSize, int64_t(content.size()));
    EXPECT_EQ(first.PartDownloader->Resume, ResumeYes);
    EXPECT_TRUE(test::ReadFileOrEmpty(first.FileName) == content);

    // A range that stops at its end, then handed over to the next range.
    TPartDownloadSlot& a = NewSlot(mirror, 0, 999999, "a");
    ASSERT_EQ(Run(a), pdsDone) << a.Status;
    a.ResizePartFile();
    EXPECT_TRUE(test::ReadFileOrEmpty(a.FileName) == content.substr(0, 1000000));
    TPartDownloadSlot& b = NewSlot(mirror, 1000000, 2999999, "b");
    // Overrides the path that NewSlot set to "b". The content check at the end reads this path.
    b.FileName = PathOf("b.1000000");
    // a's downloader, and with it the connection it used, passes to b, and a is left without one.
    b.PartDownloader = std::move(a.PartDownloader);
    // This is the only run that passes the mirror to Start, the case where the slot runs a
    // downloader it did not create.
    ASSERT_EQ(Run(b, &mirror), pdsDone) << b.Status;
    // substr(1000000) is the remaining 2000000 bytes, exactly b's range 1000000..2999999.
    EXPECT_TRUE(test::ReadFileOrEmpty(b.FileName) == content.substr(1000000));
}

}  // namespace
