// TPartDownloadSlot and TPartDownloadSlots.
#include "PartTestSupport.h"

#include "engine/PartDownloadSlot.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

using namespace kalvo;
using namespace kalvo::test;

namespace {

// Every slot comes from one TPartDownloadSlots list, so tests can remove part downloaders through
// it. The reports and statuses vectors record each OnChange call in order.
class SlotTest : public PartTest {
protected:
    // A slot for `path` on the HTTP server, its reports recorded.
    TPartDownloadSlot& NewSlot(TFileMirror& mirror, int64_t start = 0, int64_t end = 0,
                               const std::string& name = "part")
    {
        // The slot is owned by slotList, which as a fixture member outlives the test body that
        // uses the returned reference.
        TPartDownloadSlot& slot = *slotList.NewSlot();
        slot.StartByte = start;
        slot.EndByte = end;
        // Only the stem is set here; the tests expect Start to turn it into "<stem>.<StartByte>",
        // for example "part.0" or "part.1000".
        slot.FileName = PathOf(name);
        slot.Mirror = &mirror;
        // The Status text is recorded at each report, so SawStatus can find texts that later
        // reports replaced.
        slot.OnChange = [this](TPartDownloadSlot* s, TPartDownloaderState state) {
            reports.push_back(state);
            statuses.push_back(s->Status);
        };
        return slot;
    }
    bool WaitForEnd(size_t from = 0)
    {
        // Only reports from index `from` on are checked, so an end report from an earlier run of
        // the same slot does not end the wait.
        return WaitFor([&] {
            for (size_t i = from; i < reports.size(); ++i)
                if (PartRecorder::IsEnd(reports[i]))
                    return true;
            return false;
        });
    }
    void Run(TPartDownloadSlot& slot, TFileMirror* mirror = nullptr)
    {
        // The report count is taken before Start so that Run can be called several times on one
        // slot, as the restart loop does.
        const size_t from = reports.size();
        slot.Start(mirror);
        ASSERT_TRUE(WaitForEnd(from));
    }
    bool SawStatus(const std::string& text) const
    {
        // Searches the whole status history rather than the slot's final Status.
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    HttpTestServer server;
    TPartDownloadSlots slotList;
    std::vector<TPartDownloaderState> reports;
    std::vector<std::string> statuses;
};

TEST_F(SlotTest, NewSlotIsIdleWithoutRangeOrWorker)
{
    // A default-constructed slot that belongs to no list.
    TPartDownloadSlot slot;
    EXPECT_EQ(slot.Status, "Idle");
    EXPECT_EQ(slot.StartByte, 0);
    EXPECT_EQ(slot.EndByte, 0);
    EXPECT_EQ(slot.RemoteFileSize, 0);
    EXPECT_FALSE(slot.AuthTried);
    EXPECT_EQ(slot.Mirror, nullptr);
    EXPECT_EQ(slot.PartDownloader, nullptr);
    EXPECT_EQ(slot.GetBytesDone(), 0);
}

TEST_F(SlotTest, FirstConnectionLearnsTheSizeAndCompletes)
{
    server.Handle("/file", HttpReply::Pattern(70000, false));  // no resume: never split
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror);
    // With no argument, Start uses the slot's own Mirror.
    slot.Start();
    // Status changes to this text before any reply has been read.
    EXPECT_EQ(slot.Status, "Contacting host");
    EXPECT_EQ(slot.FileName, PathOf("part.0"));
    ASSERT_NE(slot.PartDownloader, nullptr);
    EXPECT_NE(dynamic_cast<THTTPPartDownloader*>(slot.PartDownloader.get()), nullptr);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(reports.back(), pdsDone);
    EXPECT_EQ(slot.Status, "Done");
    EXPECT_TRUE(SawStatus("Getting file info"));
    EXPECT_TRUE(SawStatus("Downloading"));
    // Before the start EndByte was 0. The slot learns the size 70000 and sets EndByte to 70000 - 1
    // = 69999, while the part downloader keeps 0.
    EXPECT_EQ(slot.RemoteFileSize, 70000);
    EXPECT_EQ(slot.EndByte, 69999) << "the last byte of the file";
    EXPECT_EQ(slot.PartDownloader->EndByte, 0) << "the running connection keeps no range end";
    EXPECT_EQ(slot.GetBytesDone(), 70000);
    EXPECT_EQ(test::ReadFileOrEmpty(slot.FileName), PatternBytes(0, 70000));
    slot.ResizePartFile();  // the end is unknown to the part downloader: nothing is cut
    EXPECT_EQ(test::ReadFileOrEmpty(slot.FileName).size(), 70000u);
    // After removal the pointer is cleared and GetBytesDone falls back to the slot's own
    // BytesDone, which still reads 70000.
    slotList.RemovePartDownloader(slot.PartDownloader.get());
    EXPECT_EQ(slot.PartDownloader, nullptr);
    EXPECT_EQ(slot.GetBytesDone(), 70000);
    EXPECT_FALSE(slot.HadError);
}

TEST_F(SlotTest, NeverSplitDownloadRestartedAfterAFailureCompletes)
{
    // The first connection ends early; the restart asks for the rest.
    server.Handle("/file", HttpReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 50000\r\n\r\n" + PatternBytes(0, 20000)));
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror);
    Run(slot);
    // The reply promises 50000 bytes but sends 20000. The short body ends in pdsError, and EndByte
    // still comes from the announced length: 50000 - 1 = 49999.
    ASSERT_EQ(reports.back(), pdsError);
    EXPECT_EQ(slot.Status, "Lost connection to server");
    EXPECT_EQ(slot.EndByte, 49999);
    EXPECT_TRUE(slot.HadError);
    EXPECT_EQ(mirror.ErrorState, TFileMirrorError::fmeConnectionLost);

    // From here on, the server answers with all 50000 bytes and supports resume.
    server.Handle("/file", HttpReply::Pattern(50000, true));
    // The first pass restarts the existing part downloader. The second pass removes it first, so
    // Start must build a new one.
    for (bool freshWorker : {false, true}) {
        SCOPED_TRACE(freshWorker ? "new part downloader" : "same part downloader");
        if (freshWorker) {
            slotList.RemovePartDownloader(slot.PartDownloader.get());
            // The part file is cut to 30000 bytes, so the new part downloader must fetch bytes
            // 30000..49999 and still produce the exact pattern.
            QFile::resize(QString::fromStdString(slot.FileName), 30000);
        }
        Run(slot);
        EXPECT_EQ(reports.back(), pdsDone) << slot.Status;
        EXPECT_EQ(slot.Status, "Done");
        EXPECT_EQ(slot.GetBytesDone(), 50000);
        EXPECT_EQ(test::ReadFileOrEmpty(slot.FileName), PatternBytes(0, 50000));
    }
}

TEST_F(SlotTest, RangeCutBackToItsLengthWhenTheServerSendsMore)
{
    // The server holds 2 << 20 = 2097152 bytes, far more than the 1000-byte range the slot asks
    // for.
    server.Handle("/file", HttpReply::Pattern(2 << 20, true));
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror, 1000, 1999, "part");
    Run(slot);
    ASSERT_EQ(reports.back(), pdsDone);
    EXPECT_EQ(slot.FileName, PathOf("part.1000"));
    // The range is inclusive: 1999 - 1000 + 1 = 1000 bytes.
    EXPECT_EQ(slot.GetBytesDone(), 1000);
    // Any bytes past the range length of 1000 are cut off, leaving exactly the bytes at offsets
    // 1000..1999.
    slot.ResizePartFile();
    EXPECT_EQ(test::ReadFileOrEmpty(slot.FileName), PatternBytes(1000, 1000));
}

TEST_F(SlotTest, FailureMarksTheMirrorAndShowsTheText)
{
    server.Handle("/file", HttpReply::Status(404, "nope"));
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror);
    slot.AuthTried = true;
    Run(slot);
    EXPECT_EQ(reports.back(), pdsError);
    EXPECT_EQ(slot.Status, "File not found");
    EXPECT_TRUE(slot.HadError);
    EXPECT_EQ(mirror.ErrorState, TFileMirrorError::fmeFileNotFound);
    EXPECT_FALSE(slot.PartDownloader->AuthTried);
}

TEST_F(SlotTest, AuthenticationRequestCarriesTheRealm)
{
    // The server asks for credentials under this realm. The slot sends none, so the run ends in
    // pdsAuthRequired, which is not counted as an error.
    HttpReply reply = HttpReply::Pattern(10, true);
    reply.realm = "Slot Realm";
    reply.user = "u";
    reply.password = "p";
    server.Handle("/file", reply);
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror);
    Run(slot);
    EXPECT_EQ(reports.back(), pdsAuthRequired);
    EXPECT_EQ(slot.Realm, "Slot Realm");
    EXPECT_FALSE(slot.HadError);
}

TEST_F(SlotTest, SetErrorStateIsALoginFailure)
{
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror);
    // Built by hand and never started, so no request is made. The arguments are the URL, the file,
    // start 0, end 0 and false.
    slot.PartDownloader = std::make_unique<THTTPPartDownloader>(server.Url("/file"), slot.FileName, 0, 0, false);
    slot.SetErrorState(TFileMirrorError::fmeLoginFailed);
    // SetErrorState sends exactly one report. It also sets the status text, the mirror's error
    // state and the part downloader's ErrorKind.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], pdsError);
    EXPECT_EQ(slot.Status, "Couldn't login");
    EXPECT_EQ(mirror.ErrorState, TFileMirrorError::fmeLoginFailed);
    EXPECT_EQ(slot.PartDownloader->ErrorKind, TFileMirrorError::fmeLoginFailed);
    EXPECT_TRUE(slot.HadError);
}

TEST_F(SlotTest, MirrorWithAnotherProtocolDoesNotStart)
{
    // One address uses an unsupported scheme and one has no scheme at all. In both cases Start is
    // expected to create no part downloader.
    for (const char* address : {"gopher://example.org/file", "file.bin"}) {
        SCOPED_TRACE(address);
        TFileMirror mirror(address);
        TPartDownloadSlot& slot = NewSlot(mirror);
        // Status is preset so that any change made by Start would show.
        slot.Status = "Queued";
        slot.Start();
        EXPECT_EQ(slot.PartDownloader, nullptr);
        EXPECT_EQ(slot.Status, "Queued");
    }
    TPartDownloadSlot noMirror;
    // With no Mirror on the slot and none passed in, Start creates no part downloader.
    noMirror.Start();
    EXPECT_EQ(noMirror.PartDownloader, nullptr);
}

TEST_F(SlotTest, FtpMirrorGetsAnFtpPartDownloader)
{
    FtpTestServer ftp;
    ftp.SetFile("f.bin", PatternBytes(0, 3000));
    TFileMirror mirror("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/f.bin");
    TPartDownloadSlot& slot = NewSlot(mirror);
    Run(slot);
    // An ftp address gets the FTP part downloader type. The size it learns, 3000, sets EndByte to
    // 2999.
    EXPECT_NE(dynamic_cast<TFTPPartDownloader*>(slot.PartDownloader.get()), nullptr);
    EXPECT_EQ(reports.back(), pdsDone) << slot.Status;
    EXPECT_EQ(test::ReadFileOrEmpty(slot.FileName), PatternBytes(0, 3000));
    EXPECT_EQ(slot.EndByte, 2999);
}

TEST_F(SlotTest, StartByteOnlyChangesWithoutAWorkerEndByteAlwaysReachesIt)
{
    TFileMirror mirror(server.Url("/file"));
    TPartDownloadSlot& slot = NewSlot(mirror, 100, 199);
    // With no part downloader, the slot's StartByte moves from 100 to 50.
    slot.SetPartDownloaderStartByte(50);
    EXPECT_EQ(slot.StartByte, 50);
    slot.PartDownloader = std::make_unique<THTTPPartDownloader>(server.Url("/file"), slot.FileName, 50, 199, false);
    // With a part downloader present, the slot's StartByte stays 50.
    slot.SetPartDownloaderStartByte(70);
    EXPECT_EQ(slot.StartByte, 50);
    // EndByte is set on the slot and on its part downloader.
    slot.SetPartDownloaderEndByte(299);
    EXPECT_EQ(slot.EndByte, 299);
    EXPECT_EQ(slot.PartDownloader->EndByte, 299);
}

// start and end give the slot's range; partBytes is the part downloader's count. withPart says
// whether a part downloader exists, and slotBytes is the slot's own BytesDone.
struct BytesDoneCase {
    const char* name;
    int64_t start, end, partBytes;
    bool withPart;
    int64_t slotBytes, expected;
};

class SlotBytesDoneTest : public ::testing::TestWithParam<BytesDoneCase> {};

TEST_P(SlotBytesDoneTest, CompletedBytesOfTheRange)
{
    const BytesDoneCase& c = GetParam();
    TPartDownloadSlot slot;
    slot.StartByte = c.start;
    slot.EndByte = c.end;
    slot.BytesDone = c.slotBytes;
    if (c.withPart) {
        slot.PartDownloader =
            std::make_unique<THTTPPartDownloader>("http://h/f", "/nonexistent/p.0", c.start, c.end, false);
        slot.PartDownloader->BytesDone = c.partBytes;
    }
    EXPECT_EQ(slot.GetBytesDone(), c.expected);
}

// Without a part downloader the slot's own 1000 is used. With one, its count is used and capped at
// end - start + 1, so 1500 becomes 1000 for both 0..999 and 1000..1999. An EndByte of 0 leaves
// 12345 uncapped.
INSTANTIATE_TEST_SUITE_P(Cases, SlotBytesDoneTest,
                         ::testing::Values(BytesDoneCase{"NoWorker", 0, 999, 0, false, 1000, 1000},
                                           BytesDoneCase{"Running", 0, 999, 400, true, 0, 400},
                                           BytesDoneCase{"OverTheEndFirstRange", 0, 999, 1500, true, 0, 1000},
                                           BytesDoneCase{"OverTheEndLaterRange", 1000, 1999, 1500, true, 0, 1000},
                                           BytesDoneCase{"ExactlyTheRange", 1000, 1999, 1000, true, 0, 1000},
                                           BytesDoneCase{"EndNotKnown", 0, 0, 12345, true, 0, 12345}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlotTest, DoneCountsTheInclusiveRangeAndTheSpeedOfMilliseconds)
{
    for (int64_t start : {int64_t(0), int64_t(1000)}) {
        SCOPED_TRACE(start);
        TFileMirror mirror("http://h/f");
        TPartDownloadSlot slot;
        slot.Mirror = &mirror;
        slot.StartByte = start;
        // The inclusive range holds (start + 9999) - start + 1 = 10000 bytes for both start
        // values.
        slot.EndByte = start + 9999;
        slot.BytesAtStart = 0;
        slot.PartDownloader = std::make_unique<THTTPPartDownloader>("http://h/f", "/nonexistent/p.0", start, 0, false);
        TPartDownloader* part = slot.PartDownloader.get();
        // The state is set by hand and OnPartdownloaderChange is called directly, so no transfer
        // takes place.
        part->State = pdsDone;

        // 10000 bytes in 2.5 s: 4000 bytes per second (whole seconds would say 5000).
        slot.StartTime = QDateTime::currentDateTimeUtc().addMSecs(-2500);
        slot.OnPartdownloaderChange(part, pdsDone);
        EXPECT_EQ(slot.Status, "Done");
        // On pdsDone, BytesDone becomes the whole range length, 10000.
        EXPECT_EQ(slot.BytesDone, 10000);
        // 10000 bytes over 2.5 s gives 4000 bytes per second. The tolerance covers the time the
        // test itself takes.
        EXPECT_NEAR(double(slot.AverageSpeed), 4000.0, 40.0);

        // A range under a second counts too: 10000 bytes in 0.25 s.
        slot.StartTime = QDateTime::currentDateTimeUtc().addMSecs(-250);
        slot.OnPartdownloaderChange(part, pdsDone);
        // 10000 / 0.25 s = 40000 bytes per second, within 10%.
        EXPECT_NEAR(double(slot.AverageSpeed), 40000.0, 4000.0);

        // No time passed: the speed keeps its value.
        slot.AverageSpeed = 0;
        // A StartTime one second ahead gives a negative elapsed time, and the test expects
        // AverageSpeed to stay at the 0 set just before.
        slot.StartTime = QDateTime::currentDateTimeUtc().addSecs(1);
        slot.OnPartdownloaderChange(part, pdsDone);
        EXPECT_EQ(slot.AverageSpeed, 0);
    }
}

TEST_F(SlotTest, AbortWithoutAWorkerDeletesThePartFile)
{
    TFileMirror mirror(server.Url("/file"));
    // The name already carries ".0", and no Start call appends a suffix.
    TPartDownloadSlot& slot = NewSlot(mirror, 0, 0, "part.0");
    WriteFile("part.0", "bytes");
    // With no part downloader, Abort is expected to delete the part file on disk.
    slot.Abort();
    EXPECT_FALSE(Exists(PathOf("part.0")));
    slot.Pause();  // nothing to pause: no effect, no report
    EXPECT_TRUE(reports.empty());
}

// For each state in the list, the OnChange handler removes the part downloader while that report
// is being made. The test then expects the slot to end up with no part downloader.
TEST_F(SlotTest, OwnerDestroysTheWorkerInsideEveryReport)
{
    HttpReply reply = HttpReply::Pattern(1 << 20, true);
    reply.fragmentSize = 32768;
    server.Handle("/file", reply);
    TFileMirror mirror(server.Url("/file"));
    for (TPartDownloaderState target : {pdsConnected, pdsResumeKnown, pdsDownloading, pdsDone}) {
        SCOPED_TRACE(int(target));
        // Each target gets its own file name, so the runs share no part file.
        TPartDownloadSlot& slot = NewSlot(mirror, 0, 0, "p" + std::to_string(int(target)));
        bool removed = false;
        // This replaces the recording handler. The `removed` flag makes the removal happen once,
        // even if the state is reported again.
        slot.OnChange = [&](TPartDownloadSlot* s, TPartDownloaderState state) {
            if (state == target && !removed) {
                removed = true;
                slotList.RemovePartDownloader(s->PartDownloader.get());
            }
        };
        slot.Start();
        ASSERT_TRUE(WaitFor([&] { return removed; }));
        // Further queued events get 30 ms to run before the pointer is checked.
        RunEventsFor(std::chrono::milliseconds(30));
        EXPECT_EQ(slot.PartDownloader, nullptr);
    }
}

// ---------------------------------------------------------------- the collection

TEST(PartDownloadSlots, DeletedSlotsStayValid)
{
    TPartDownloadSlots slotList;
    TPartDownloadSlot* a = slotList.NewSlot();
    TPartDownloadSlot* b = slotList.NewSlot();
    TPartDownloadSlot* c = slotList.NewSlot();
    b->FileName = "kept";
    // Slot b leaves the list but moves to DeletedSlots, so the pointer b still refers to a live
    // slot whose FileName is intact.
    slotList.DeleteSlot(1);
    EXPECT_EQ(slotList.Count(), 2);
    EXPECT_EQ(slotList.GetSlot(0), a);
    EXPECT_EQ(slotList.GetSlot(1), c);
    ASSERT_EQ(slotList.DeletedSlots.size(), 1u);
    EXPECT_EQ(slotList.DeletedSlots[0].get(), b);
    EXPECT_EQ(b->FileName, "kept");
    slotList.DeleteSlot(7);  // out of range: nothing
    EXPECT_EQ(slotList.Count(), 2);
    // Indexes below 0 or at Count or above return nullptr.
    EXPECT_EQ(slotList.GetSlot(-1), nullptr);
    EXPECT_EQ(slotList.GetSlot(2), nullptr);
    // Inserted before the slot at the index; an index past the end appends.
    TPartDownloadSlot* between = slotList.InsertSlot(1);
    TPartDownloadSlot* last = slotList.InsertSlot(9);
    ASSERT_EQ(slotList.Count(), 4);
    EXPECT_EQ(slotList.GetSlot(0), a);
    EXPECT_EQ(slotList.GetSlot(1), between);
    EXPECT_EQ(slotList.GetSlot(2), c);
    EXPECT_EQ(slotList.GetSlot(3), last);
}

TEST(PartDownloadSlots, StateQueriesCountOnlySlotsWithWorkers)
{
    TPartDownloadSlots slotList;
    // An empty list counts as both all paused and all idle.
    EXPECT_TRUE(slotList.AllPaused());
    EXPECT_TRUE(slotList.AllIdle());
    TPartDownloadSlot* a = slotList.NewSlot();
    TPartDownloadSlot* b = slotList.NewSlot();
    // Slots without a part downloader are skipped by every state query.
    slotList.NewSlot();  // no part downloader
    a->PartDownloader = std::make_unique<THTTPPartDownloader>("http://h/f", "/nonexistent/a.0", 0, 0, false);
    b->PartDownloader = std::make_unique<THTTPPartDownloader>("http://h/f", "/nonexistent/b.0", 0, 0, false);
    a->PartDownloader->State = pdsPaused;
    b->PartDownloader->State = pdsPaused;
    EXPECT_TRUE(slotList.AllPaused());
    // Both part downloaders are paused, so not all are idle.
    EXPECT_FALSE(slotList.AllIdle());
    b->PartDownloader->State = pdsIdle;
    EXPECT_FALSE(slotList.AllPaused());
    // With b idle, not all part downloaders are paused.
    EXPECT_TRUE(slotList.AllInState(pdsPaused) == false);
    slotList.RemovePartDownloader(b->PartDownloader.get());
    EXPECT_EQ(b->PartDownloader, nullptr);
    // With b's part downloader removed, only a's counts, and it is paused.
    EXPECT_TRUE(slotList.AllPaused());
    // Removing a null part downloader is expected to do nothing.
    slotList.RemovePartDownloader(nullptr);
}

TEST(PartDownloadSlots, SlotsUsingAMirror)
{
    TFileMirror m1("http://a/f"), m2("http://b/f");
    TPartDownloadSlots slotList;
    slotList.NewSlot()->Mirror = &m1;
    slotList.NewSlot()->Mirror = &m2;
    slotList.NewSlot()->Mirror = &m1;
    slotList.NewSlot();
    EXPECT_EQ(slotList.NumberOfSlotsUsingFileMirror(&m1), 2);
    EXPECT_EQ(slotList.NumberOfSlotsUsingFileMirror(&m2), 1);
    EXPECT_EQ(slotList.NumberOfSlotsUsingFileMirror(nullptr), 0);
    // This deletes a slot that uses m1. A slot in DeletedSlots no longer counts.
    slotList.DeleteSlot(0);
    EXPECT_EQ(slotList.NumberOfSlotsUsingFileMirror(&m1), 1) << "deleted slotList do not count";
}

TEST_F(SlotTest, PauseAllAndAbortAllReachEveryWorker)
{
    // The file has 8 << 20 bytes, sent in 4096-byte fragments 5 ms apart, so the transfer is still
    // running when the test interrupts it.
    HttpReply reply = HttpReply::Pattern(8 << 20, true);
    reply.fragmentSize = 4096;
    reply.fragmentDelayMs = 5;
    server.Handle("/file", reply);
    TFileMirror mirror(server.Url("/file"));
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "pause");
        TPartDownloadSlots group;
        std::vector<std::string> files;
        // The two slots split the file into halves: 0..4194303 and 4194304..8388607.
        for (int64_t start : {int64_t(0), int64_t(4 << 20)}) {
            TPartDownloadSlot* slot = group.NewSlot();
            slot->StartByte = start;
            slot->EndByte = start + (4 << 20) - 1;
            // The "a." and "p." prefixes keep the abort pass's files apart from the pause pass's
            // files.
            slot->FileName = PathOf((abort ? "a." : "p.") + std::to_string(start));
            slot->Start(&mirror);
            files.push_back(slot->FileName);
        }
        // The wait ends only once both slots have received bytes, so both are mid-transfer when
        // interrupted.
        ASSERT_TRUE(
            WaitFor([&] { return group.GetSlot(0)->GetBytesDone() > 0 && group.GetSlot(1)->GetBytesDone() > 0; }));
        abort ? group.AbortAll() : group.PauseAll();
        ASSERT_TRUE(WaitFor([&] { return group.AllInState(abort ? pdsAborted : pdsPaused); }));
        // The part files are expected to remain after a pause and to be gone after an abort.
        for (const std::string& f : files)
            EXPECT_EQ(Exists(f), !abort);
    }
}

}  // namespace
