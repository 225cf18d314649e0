// Running a download job in tests: a record in a temporary folder, every event
// counted, and the part files read back as one file.
#pragma once

#include "core/Constants.h"
#include "engine/CombineParts.h"
#include "engine/Downloader.h"
#include "engine/MirrorPing.h"
#include "engine/PartFiles.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kalvo::test {

// A record that counts its saves.
class TestRecord : public TDownloadRecord {
public:
    bool SaveToFile() override
    {
        ++saves;
        return true;
    }
    int saves = 0;
};

// What a job reported.
struct JobEvents {
    int fileSize = 0, auth = 0, start = 0, error = 0, update = 0, allDone = 0, pinged = 0, abort = 0, pause = 0,
        resume = 0, slotChange = 0, slotDelete = 0;
    std::vector<std::pair<std::string, int64_t>> speeds;
    std::vector<TPartDownloadSlot*> deletedSlots;
    std::vector<std::string> statuses;  // record status after each slot report
};

inline void WireEvents(TDownloader& job, JobEvents& ev)
{
    job.OnFileSizeRequestDone = [&ev](TDownloader*) { ++ev.fileSize; };
    job.OnAuthenticationRequired = [&ev](TDownloader*, TPartDownloadSlot*) { ++ev.auth; };
    job.OnStartDownload = [&ev](TDownloader*) { ++ev.start; };
    job.OnDownloadError = [&ev](TDownloader*) { ++ev.error; };
    job.OnUpdate = [&ev](TDownloader*) { ++ev.update; };
    job.OnAllPartsDone = [&ev](TDownloader*) { ++ev.allDone; };
    job.OnPingedMirror = [&ev](TDownloader*, TFileMirror*, int) { ++ev.pinged; };
    job.OnSlotSpeed = [&ev](const std::string& host, int64_t speed) { ev.speeds.emplace_back(host, speed); };
    job.OnAbort = [&ev](TDownloader*) { ++ev.abort; };
    job.OnPause = [&ev](TDownloader*) { ++ev.pause; };
    job.OnResume = [&ev](TDownloader*) { ++ev.resume; };
    job.OnSlotChange = [&ev](TDownloader* j, TPartDownloadSlot*) {
        ++ev.slotChange;
        ev.statuses.push_back(j->DownloadInfo->Status());
    };
    job.OnSlotDelete = [&ev](TDownloader*, TPartDownloadSlot* s) {
        ++ev.slotDelete;
        ev.deletedSlots.push_back(s);
    };
}

// Equal byte strings; on a difference, the sizes and the first differing offset
// (never the contents, which may be megabytes).
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                         << ", first difference at offset " << at;
}

// The part files of `stem` joined in the order of their names' chain.
inline std::string JoinedParts(const std::string& stem)
{
    std::string all;
    for (;;) {
        const std::string path = PartFileName(stem, int64_t(all.size()));
        if (!QFile::exists(QString::fromStdString(path)))
            break;
        const std::string part = ReadFileOrEmpty(path);
        if (part.empty())
            break;
        all += part;
    }
    return all;
}

// A fresh record and job in an isolated settings store and program folder.
class DownloaderFixture : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        InitTranslatedConstants();
        // The test files are a few hundred KiB: ranges as small as allowed,
        // so that they split (SplitThresholdTest sets its own).
        SetMinimumRangeSize(setting::MinimumRangeSize.Min);
    }
    static void SetMinimumRangeSize(int32_t bytes) { WriteInteger(section::Options, key::MinimumRangeSize, bytes); }
    void TearDown() override
    {
        job.reset();
        // Ping workers still running end on their own; wait for them to be freed.
        WaitFor([] { return TMirrorPing::LiveCount() == 0; }, std::chrono::seconds(10));
        IsolatedTest::TearDown();
    }

    std::string Stem() const { return PathOf("STEMSTEM"); }

    TestRecord& NewRecord(const std::string& url)
    {
        record = std::make_unique<TestRecord>();
        record->Url = std::make_unique<TUrl>(url);
        record->TempFileName = Stem();
        record->LocalFileName = PathOf("final.bin");
        return *record;
    }

    // Creates the job for the record, wires its events and starts it.
    TDownloader& StartJob(int32_t parts, bool tryLocalMirrorlist = false, bool startNow = true)
    {
        events = JobEvents{};
        job = std::make_unique<TDownloader>(record.get(), parts, tryLocalMirrorlist, true, startNow, true);
        WireEvents(*job, events);
        job->StartDownload();
        return *job;
    }

    // Runs the event loop until the job reports completion or failure.
    bool RunToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return WaitFor([this] { return events.allDone > 0 || events.error > 0; }, timeout);
    }

    // The job ended done, its part files holding the pattern file of `size` bytes.
    void ExpectWholePatternFile(int64_t size)
    {
        EXPECT_EQ(events.error, 0) << job->LastError;
        EXPECT_EQ(events.allDone, 1);
        EXPECT_TRUE(SameBytes(JoinedParts(Stem()), PatternBytes(0, size)));
    }

    // Joins the parts into the record's final file; true when the combiner succeeded.
    bool Combine()
    {
        bool finished = false, success = false;
        new TCombineParts(record.get(), [&](bool ok) {
            finished = true;
            success = ok;
        });
        const bool ended = WaitFor([&] { return finished; }, std::chrono::seconds(60));
        WaitFor([] { return TCombineParts::LiveCount() == 0; }, std::chrono::seconds(10));
        return ended && success;
    }

    std::unique_ptr<TestRecord> record;
    std::unique_ptr<TDownloader> job;
    JobEvents events;
};

}  // namespace kalvo::test
