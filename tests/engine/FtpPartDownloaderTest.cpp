// TFTPPartDownloader against the scriptable FTP server.
#include "PartTestSupport.h"

#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kalvo;
using namespace kalvo::test;

namespace {

// Fixture pairing the scriptable FTP server with a recorder of part-downloader reports. Each part
// downloader it builds fetches from the server's pub folder on the loopback address and writes its
// part file in the test's folder.
class FtpPartTest : public PartTest {
protected:
    std::string Url(const std::string& file = "file.bin") const
    {
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/" + file;
    }
    std::unique_ptr<TFTPPartDownloader> NewPart(int64_t start = 0, int64_t end = 0, const std::string& name = "part")
    {
        // Attaching the recorder before the part is returned means no report of a later Get is
        // missed.
        auto part = std::make_unique<TFTPPartDownloader>(Url(), PathOf(name), start, end, false);
        rec.Attach(*part);
        return part;
    }
    void Run(TPartDownloader& part)
    {
        // Only reports from index from onward count, so a part downloader that ran before cannot
        // satisfy the wait with its old end report.
        const size_t from = rec.reports.size();
        part.Get();
        ASSERT_TRUE(rec.WaitForEnd(from));
    }
    // The verbs the server received, from the `from`-th on.
    std::vector<std::string> VerbsFrom(size_t from) const
    {
        const auto all = server.Verbs();
        // Clamping from to the list length keeps the slice valid when the server has recorded
        // fewer verbs than that.
        return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
    }
    static bool Has(const std::vector<std::string>& verbs, const std::string& verb)
    {
        return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
    }

    FtpTestServer server;
    PartRecorder rec;
};

// Passive by default; active when the settings say so.
TEST_F(FtpPartTest, FreshConnectionFetchesTheWholeFileInEitherMode)
{
    const std::string content = PatternBytes(0, 150000);
    server.SetFile("file.bin", content);
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // Each mode uses its own part file name and counts verbs and reports only from its own
        // start, so the passive pass cannot satisfy the active pass's checks.
        const size_t verbsFrom = server.Verbs().size(), reportsFrom = rec.reports.size();
        auto part = NewPart(0, 0, passive ? "passive" : "active");
        if (!passive)
            part->Settings.PassiveMode = false;
        Run(*part);
        EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
        EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), content);
        EXPECT_EQ(part->RemoteFileSize, 150000);
        // A server that accepts REST 0 marks the part as resumable.
        EXPECT_EQ(part->Resume, ResumeYes);
        EXPECT_EQ(part->ResumeText, "Yes");
        const auto verbs = VerbsFrom(verbsFrom);
        // Expected order of the session: the login, the transfer type, a change into the folder,
        // the size query, REST at the start offset, the data-connection verb of the chosen mode,
        // and then RETR.
        const std::vector<std::string> expected = {
            "USER", "PASS", "TYPE", "CWD", "SIZE", "REST", passive ? "PASV" : "PORT", "RETR"};
        ASSERT_GE(verbs.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(verbs.begin(), verbs.begin() + expected.size()), expected);
        const auto commands = server.Commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /pub/"), commands.end());
        EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 0"), commands.end());
        // Normal order of the reports.
        const auto all = rec.States();
        const std::vector<TPartDownloaderState> states(all.begin() + std::ptrdiff_t(reportsFrom), all.end());
        // at gives the position of the first report of a state, or the number of reports when the
        // state never appeared.
        auto at = [&](TPartDownloaderState s) { return std::find(states.begin(), states.end(), s) - states.begin(); };
        EXPECT_LT(at(pdsConnected), at(pdsGotFileSize));
        EXPECT_LT(at(pdsGotFileSize), at(pdsResumeKnown));
        EXPECT_LT(at(pdsResumeKnown), at(pdsDownloading));
        EXPECT_EQ(states.back(), pdsDone);
    }
}

// The 30000 bytes already in part.0 become the REST offset, and the new bytes are appended after
// them, so the file ends up equal to the whole content.
TEST_F(FtpPartTest, ResumesAfterTheBytesInThePartFile)
{
    const std::string content = PatternBytes(0, 80000);
    server.SetFile("file.bin", content);
    WriteFile("part.0", content.substr(0, 30000));
    auto part = NewPart();
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), content);
    const auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 30000"), commands.end());
}

// A CWD answered with 200 is treated as a missing file: the part stops before RETR, and the bytes
// already in the part file stay as they were.
TEST_F(FtpPartTest, CwdAnsweredWith200IsFileNotFound)
{
    server.SetFile("file.bin", "content");
    server.SetReply("CWD", "200 Whatever.");
    WriteFile("part.0", "old");
    auto part = NewPart();
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeFileNotFound);
    EXPECT_EQ(part->ErrorText, "File not found");
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), "old");
    EXPECT_FALSE(Has(server.Verbs(), "RETR"));
}

TEST_F(FtpPartTest, MissingFileIsFileNotFound)
{
    auto part = NewPart();
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "File not found");
    // A missing file is marked Permanent, so the owner can tell it from a failure that retrying
    // might mend.
    EXPECT_TRUE(part->Permanent) << "a missing file does not appear by retrying";
}

// One refused-REST case: the part's start byte, how many bytes its part file already holds, and
// whether the download can still finish.
struct RestRefusedCase {
    const char* name;
    int64_t startByte;
    size_t existing;
    bool completes;
};

class FtpRestRefusedTest : public FtpPartTest, public ::testing::WithParamInterface<RestRefusedCase> {};

// Without REST a transfer can only begin at byte 0, so only a fresh part at offset 0 completes, by
// a plain RETR. Existing bytes or a later start byte give fmeResumeNotSupported, no RETR is sent,
// and the part file stays as it was.
TEST_P(FtpRestRefusedTest, RestRefused)
{
    const RestRefusedCase& c = GetParam();
    const std::string content = PatternBytes(0, 40000);
    server.SetFile("file.bin", content);
    server.SetReply("REST", "502 REST not implemented.");
    const std::string name = "part." + std::to_string(c.startByte);
    const std::string old = content.substr(size_t(c.startByte), c.existing);
    WriteFile(name, old);
    // A later range ends at 39999, the last byte of the 40000-byte file; a part at offset 0 passes
    // end 0, as the other tests do.
    auto part = NewPart(c.startByte, c.startByte ? 39999 : 0);
    Run(*part);
    EXPECT_EQ(part->Resume, ResumeNo);
    EXPECT_EQ(part->ResumeText, "No");
    if (c.completes) {
        EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
        EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), content);
    } else {
        EXPECT_EQ(rec.Last().state, pdsError);
        EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeResumeNotSupported);
        EXPECT_EQ(part->ErrorText, "Resume is not supported");
        EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), old);
        EXPECT_FALSE(Has(server.Verbs(), "RETR"));
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, FtpRestRefusedTest,
                         ::testing::Values(RestRefusedCase{"FromTheStart", 0, 0, true},
                                           RestRefusedCase{"BytesInThePartFile", 0, 1000, false},
                                           RestRefusedCase{"LaterRange", 20000, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpPartTest, RefusedLoginReportsOnce)
{
    server.SetReply("PASS", "530 Login incorrect.");
    auto part = NewPart();
    Run(*part);
    // Giving events another 50 ms lets any late second error report show up before the count is
    // checked.
    RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeLoginFailed);
    EXPECT_EQ(part->ErrorText, "Couldn't login");
    const auto states = rec.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), pdsError), 1);
    EXPECT_EQ(part->Client, nullptr) << "the refused session is discarded";
}

TEST_F(FtpPartTest, TransferCutShortIsLostConnectionAndKeepsTheBytes)
{
    server.SetFile("file.bin", PatternBytes(0, 100000));
    // The server closes the data connection after 25000 bytes and then sends a 426 reply on the
    // control connection.
    FtpTestServer::Retr retr;
    retr.closeDataAfter = 25000;
    retr.finalReply = "426 Connection closed; transfer aborted.";
    server.SetRetr(retr);
    auto part = NewPart();
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    // How much of the 25000 bytes was read before the failure reply depends on
    // whether the data or the control connection is read first.
    ExpectLostConnectionKeptStart(*part, 25000);
}

TEST_F(FtpPartTest, RangeEndThenHandOverOnTheOpenConnection)
{
    const std::string content = PatternBytes(0, 600000);
    server.SetFile("file.bin", content);
    // Range 0 to 99999 of a 600000-byte file. The part reports pdsRangeEnd and then pdsDone, at
    // least the first 100000 bytes are correct (more may have arrived), and the control connection
    // stays open for reuse.
    auto part = NewPart(0, 99999, "part.0");
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_TRUE(rec.Saw(pdsRangeEnd));
    const std::string first = test::ReadFileOrEmpty(PathOf("part.0"));
    ASSERT_GE(first.size(), 100000u);
    EXPECT_EQ(first.substr(0, 100000), content.substr(0, 100000));
    ASSERT_NE(part->Client, nullptr);
    ASSERT_TRUE(part->Client->Connected());

    // The job hands the part downloader to the next range.
    const size_t verbsBefore = server.Verbs().size();
    const int sessions = server.Sessions();
    // To reuse the part, the test changes its file name and byte range and calls Get again. The
    // part continues on the same session, skips CWD and SIZE, and sends REST at the new start.
    part->FileName = PathOf("part.100000");
    part->StartByte = 100000;
    part->EndByte = 599999;
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("part.100000")), content.substr(100000));
    EXPECT_EQ(server.Sessions(), sessions) << "the same control connection";
    const auto verbs = VerbsFrom(verbsBefore);
    EXPECT_FALSE(Has(verbs, "CWD"));
    EXPECT_FALSE(Has(verbs, "SIZE"));
    EXPECT_TRUE(Has(verbs, "RETR"));
    const auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 100000"), commands.end());
}

TEST_F(FtpPartTest, RestartOnAChangedFileIsASizeMismatch)
{
    server.SetFile("file.bin", PatternBytes(0, 5000));
    auto part = NewPart(0, 0);
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsDone);
    // Stop closes the session, so the next run logs in again and queries the size anew.
    part->Stop();  // closes the connection: the restart logs in again
    server.SetFile("file.bin", PatternBytes(0, 6000));
    part->FileName = PathOf("part.4000");
    part->StartByte = 4000;
    part->EndByte = 4999;
    // SIZE now reports 6000 instead of the 5000 known from the first run, so the range 4000 to
    // 4999 fails with a size mismatch.
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeSizeMismatch);
    EXPECT_EQ(part->ErrorText, "Filesize mismatch");
    // A further restart must not skip the size check on the still open
    // session and append bytes of the changed file to the part.
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorKind, TFileMirrorError::fmeSizeMismatch);
    // part.4000 reads as empty, so neither failed restart added bytes of the changed file to it.
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), "");
}

TEST_F(FtpPartTest, AbortDeletesThePartFileAndPauseKeepsIt)
{
    server.SetFile("file.bin", PatternBytes(0, 1000));
    FtpTestServer::Retr retr;
    // The server never opens the data connection, so the part waits after pdsResumeKnown until
    // Pause or Abort is called.
    retr.connectData = false;  // the transfer never comes
    server.SetRetr(retr);
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "pause");
        // Clearing the reports makes EndIndex and Last refer to this pass only.
        rec.reports.clear();
        const std::string name = abort ? "a" : "p";
        WriteFile(name + ".0", "kept?");
        auto part = NewPart(0, 0, name);
        part->Get();
        ASSERT_TRUE(WaitFor([&] { return rec.Saw(pdsResumeKnown); }));
        abort ? part->Abort() : part->Pause();
        // The end report arrives inside the Pause or Abort call. Abort also deletes the part file,
        // while Pause keeps it.
        ASSERT_EQ(rec.EndIndex(), int(rec.reports.size()) - 1) << "reported at once";
        EXPECT_EQ(rec.Last().state, abort ? pdsAborted : pdsPaused);
        EXPECT_EQ(part->Client, nullptr);
        EXPECT_EQ(Exists(part->FileName), !abort);
        RunEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(rec.EndIndex(), int(rec.reports.size()) - 1) << "nothing after the end report";
    }
}

TEST_F(FtpPartTest, DestroyedInsideItsDoneReport)
{
    server.SetFile("file.bin", PatternBytes(0, 3000));
    auto part = NewPart();
    // The owner frees the part downloader from inside its own end report, and events keep running
    // for 50 ms afterwards to exercise any work still queued for the freed object.
    part->OnChange = [&](TPartDownloader*, TPartDownloaderState s) {
        if (s == pdsDone || s == pdsError)
            part.reset();
    };
    part->Get();
    ASSERT_TRUE(WaitFor([&] { return part == nullptr; }));
    RunEventsFor(std::chrono::milliseconds(50));
}

TEST_F(FtpPartTest, FullDiskEndsInAnErrorAndKeepsTheBytesWritten)
{
    // A 64 KiB tmpfs fills up long before the 1 MiB file is written. The part reports Disk full
    // with its file name, and the bytes that fit are a correct prefix of the file.
    SmallDisk disk(PathOf("small"), "64k");
    if (!disk.Ready())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    server.SetFile("file.bin", PatternBytes(0, 1 << 20));
    auto part = NewPart(0, 0, "small/part");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "Disk full " + part->FileName);
    const std::string kept = test::ReadFileOrEmpty(part->FileName);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
}

TEST_F(FtpPartTest, ProxyFromTheSettings)
{
    server.SetFile("file.bin", PatternBytes(0, 2000));
    // The settings point the FTP proxy at the test server, so the USER line carries the real host
    // with default port 21 and the transfer goes passive.
    WriteBool(section::Options, key::UseFTPProxy, true);
    WriteString(section::Options, key::FTPProxyAddress, "127.0.0.1");
    WriteString(section::Options, key::FTPProxyPort, std::to_string(server.Port()));
    auto part =
        std::make_unique<TFTPPartDownloader>("ftp://files.example.invalid/pub/file.bin", PathOf("part"), 0, 0, false);
    // The settings are read after the registry writes above, so they include the proxy.
    part->Settings = ReadPartSettings();
    rec.Attach(*part);
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    const auto commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "USER anonymous@files.example.invalid:21");
    EXPECT_TRUE(Has(server.Verbs(), "PASV")) << "passive through a proxy";
}

// The first run fails at CWD. The retry must open a new session (two in total) rather than reuse
// the refused one, and it then fetches the file.
TEST_F(FtpPartTest, RestartAfterARefusedFolderStartsAFreshSession)
{
    server.SetFile("file.bin", PatternBytes(0, 2000));
    server.SetReply("CWD", "550 No such directory.");
    auto part = NewPart();
    Run(*part);
    ASSERT_EQ(rec.Last().state, pdsError);
    EXPECT_EQ(part->ErrorText, "File not found");
    server.SetReply("CWD", "250 OK.");
    Run(*part);
    EXPECT_EQ(rec.Last().state, pdsDone) << rec.Last().errorText;
    EXPECT_EQ(server.Sessions(), 2);
    EXPECT_EQ(test::ReadFileOrEmpty(part->FileName), PatternBytes(0, 2000));
}

}  // namespace
