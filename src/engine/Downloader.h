// TDownloader: one download in progress. It owns the connection slots and the
// mirrors of one remote file and drives them from the first connection until
// every byte range is on disk: it learns the size and the resume support from
// the first connection, splits the file into ranges over the fastest mirrors,
// moves ranges away from mirrors that fail, lets a finished range run on into
// an unstarted neighbour, hands the connection of a finished range to a stuck
// one, and fails silent connections. It reports to its owner through the event
// fields; it neither joins the part files nor retries nor queues by itself.
//
// Part files are named by PartFileName (engine/PartFiles.h): the part that
// begins at byte b is TempFileName + "." + b.
#pragma once

#include "engine/DownloadRecord.h"
#include "engine/FileMirror.h"
#include "engine/MirrorBackOff.h"
#include "engine/MirrorPing.h"
#include "engine/PartDownloadSlot.h"
#include "engine/RangeTakeOver.h"
#include "engine/TransferSpeed.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kalvo {

class TDownloader {
public:
    using TJobEvent = std::function<void(TDownloader* job)>;
    using TJobSlotEvent = std::function<void(TDownloader* job, TPartDownloadSlot* slot)>;
    using TPingedMirrorEvent = std::function<void(TDownloader* job, TFileMirror* mirror, int index)>;
    // `server` is the ServerKey of the slot's mirror (engine/ServerStats.h).
    using TSlotSpeedEvent = std::function<void(const std::string& server, int64_t bytesPerSecond)>;

    // Builds the job for `downloadInfo` (not owned; it must outlive the job)
    // and, when startNow or startWork is set, starts its first connection (or
    // the ranges of a download that was split before). `searchMirrors` is
    // accepted and not used. `pingFactory` chooses how mirrors are pinged
    // (empty: the automatic echo method).
    TDownloader(TDownloadRecord* downloadInfo, int32_t numOfParts, bool tryLocalMirrorlist, bool searchMirrors,
                bool startNow, bool startWork, TPingFactory pingFactory = {});
    ~TDownloader();
    TDownloader(const TDownloader&) = delete;
    TDownloader& operator=(const TDownloader&) = delete;

    // Live slots first to go: the slots point at the mirrors.
    TOwnedMirrorList Mirrors;        // ordered by ping time
    TPartDownloadSlots Slots;        // slot 0 is the first connection
    TDownloadRecord* DownloadInfo;   // not owned
    uint8_t Resume = ResumeUnknown;  // of the main server: ResumeYes, ResumeNo, ResumeUnknown
    std::string ResumeText;

    TJobEvent OnFileSizeRequestDone;
    TJobSlotEvent OnAuthenticationRequired;
    TJobEvent OnStartDownload;
    TJobEvent OnDownloadError;
    TJobEvent OnUpdate;
    TJobEvent OnAllPartsDone;
    TPingedMirrorEvent OnPingedMirror;
    TSlotSpeedEvent OnSlotSpeed;
    TJobEvent OnAbort;
    TJobEvent OnPause;
    TJobEvent OnResume;
    TJobSlotEvent OnSlotChange;
    TJobSlotEvent OnSlotDelete;
    std::function<void(TDownloader* job, const std::string& text)> OnWarning;

    bool Aborted = false;
    bool Paused = false;
    bool StartNow = false;
    TTransferSpeed Speed{200};
    std::string LastError;
    // The job gave up on a refusal that retrying cannot mend (an HTTP 403, a
    // refused certificate): it is not to be retried automatically.
    bool PermanentFailure = false;
    // The job gave up because a server's file is no longer the one the part
    // files hold: they are of no use, and the download must start over.
    bool FileChanged = false;
    // Seconds the servers asked to wait before the next try (Retry-After); -1: none.
    int64_t RetryAfter = -1;
    // The file name the first reply suggested (Content-Disposition), as sent.
    std::string SuggestedFileName;
    int32_t NumOfParts;  // ranges wanted, later the ranges there are
    bool TryLocalMirrorlist;
    std::unique_ptr<TPingSystem> PingSystem;
    int32_t RestartCount = 0;
    QTimer UpdateTimer;  // 100 ms progress tick, running after StartDownload

    // Reports OnAllPartsDone when everything is on disk already; otherwise
    // starts the progress tick and reports OnStartDownload.
    void StartDownload();
    void Abort();
    void Pause();
    // Starts every slot that is not done again on its current mirror.
    void RestartDownload();
    // Fails the connections that were silent for too long; `currentTick` is
    // GetTickCount() of the caller.
    void CheckSlotsForTimeOut(uint32_t currentTick);
    int64_t TransferCount() const;
    std::string TransferRate() const;
    std::string TimeLeft() const;
    // True when the part files on disk cover the file. A file whose server
    // stated no size is covered once its connection ran to the end in this job.
    bool AllPartsDone() const;
    // The error-free mirror for the next range, or null: by the rates known
    // for all of them (MeasuredRate), else by ping time and connections.
    TFileMirror* ChooseMirror() const;
    TPartDownloadSlot* GetNextIdleSlot() const;
    // Splits the file into ranges, or rebuilds the ranges from the part files on disk.
    void CreateParts();
    // Moves the work of a slot that failed (and of the waiting slots on the
    // same mirror) to another mirror; gives up when nothing is left working.
    void TryToChangeSlotMirror(TPartDownloadSlot* slot);
    // Handler of every slot's report.
    void SlotChange(TPartDownloadSlot* slot, TPartDownloaderState state);
    // Handler of the ping system's result: re-sorts the mirror, then OnPingedMirror.
    void PingedMirror(TFileMirror* fileMirror);
    // Every 100 ms: a sample for the rate, then OnUpdate.
    void OnUpdateTimer();

private:
    // A new slot reporting to this job, appended or placed at `index`.
    TPartDownloadSlot* NewSlot(int index = -1);
    void StartFirstConnection();
    void AddMirrorsFromList(bool ping);
    void AddMirrorsOfRecord(bool ping);
    void NewSplit();
    void RebuildFromDisk();
    void SavePartCount();
    bool Splittable(int64_t size) const;
    bool SplitWanted(int64_t remoteFileSize) const;
    bool GotFileSize(TPartDownloadSlot* slot);
    bool ResumeKnown(TPartDownloadSlot* slot);
    void RangeCompleted(TPartDownloadSlot* slot);
    void RangeEnd(TPartDownloadSlot* slot);
    void SlotFailed(TPartDownloadSlot* slot);
    void MoveSlot(TPartDownloadSlot* slot);
    void GiveUp(const std::string& reason, bool permanent);
    // Every mirror failed, each with a refusal that retrying cannot mend.
    bool AllMirrorsRefused() const;
    // Nothing is running, nothing is finishing, and the parts do not cover the file.
    bool Stalled() const;
    void FinishIfAllPartsDone();
    void ReportAllPartsDone();
    void FinishEmptyFile(TPartDownloadSlot* slot);
    // Fails the slot's running part downloader; the failure comes back as its report.
    static void FailPart(TPartDownloadSlot* slot, TFileMirrorError kind, const std::string& text);
    int IndexOf(const TPartDownloadSlot* slot) const;
    bool IsFirstSlot(const TPartDownloadSlot* slot) const;

    // Range take-over (DownloaderTakeOver.cpp): once no unstarted range is
    // left, a finished connection takes half of the running range with the
    // most time left, and a connection far slower than the others gives the
    // rest of its range to the fastest other mirror. Off with the setting
    // RangeTakeOver.
    bool TakeOverAllowed() const;
    // The finished connection of `finished` takes over; false when no range is worth it.
    bool TakeOver(TPartDownloadSlot* finished);
    // Every tick: measures the connections and moves slow ones off their mirrors.
    void MoveOffSlowMirrors();
    // A range that begins on a mirror already known (in this job or by the
    // statistics) as far slower than another moves off at once, without the
    // measuring a connection of unknown speed needs.
    void MoveOffIfKnownSlow(TPartDownloadSlot* slot);
    void MoveOff(TPartDownloadSlot* slot, int64_t rate);
    // MeasuredRate of each usable mirror other than `except`, not left as slow.
    std::vector<int64_t> RatesOfOtherMirrors(const TFileMirror* except) const;
    // Cuts the slot's range before `splitAt` and returns the slot of the rest,
    // placed after it, its empty part file created; null when the file cannot be.
    TPartDownloadSlot* SplitRange(TPartDownloadSlot* slot, int64_t splitAt);
    // The slot's connection as a range that is running, or nullopt.
    std::optional<TRunningRange> RunningRange(const TPartDownloadSlot* slot) const;
    // Where a finished connection on `own` fetches the range it takes over:
    // the fastest mirror measured when it is faster; null when `own` is slow
    // and no other is known.
    TFileMirror* TakeOverMirror(TFileMirror* own) const;
    // The error-free, not slow mirror other than `except` with the best MeasuredRate.
    TFileMirror* FastestMeasuredMirror(const TFileMirror* except) const;
    void NoteRate(const TFileMirror* mirror, int64_t bytesPerSecond);
    // The first validator a server gave for the file is kept in the record;
    // every later range from that server is asked for only if it still holds.
    void NoteValidator(const TPartDownloadSlot* slot);
    std::string ValidatorOf(const TUrl& url) const;
    // The rate of a range that ran long enough to tell.
    void NoteFinishedRate(const TPartDownloadSlot* slot);
    // The latest rate of one connection to the mirror in this job, else the
    // speed the statistics recorded for its server; 0 while unknown.
    int64_t MeasuredRate(const TFileMirror* mirror) const;

    // A mirror that failed with what retrying can mend is tried again after a
    // back-off instead of being dropped for the download (DownloaderRetry.cpp).
    void NoteMirrorFailure(const TPartDownloadSlot* slot);
    bool RetryDue(const TFileMirror* mirror) const;
    // When the first mirror that failed may be tried again; nullopt when none will.
    std::optional<int64_t> NextRetryAt() const;
    // With nothing running and no mirror to use now: the slot starts again
    // once a mirror is due. False when none will be.
    bool RetryWhenDue(TPartDownloadSlot* slot);

    TMirrorBackOff backOff_;
    int retriesWaiting_ = 0;                             // RetryWhenDue timers not yet fired
    TSlowConnectionWatch slowWatch_{1000};               // far slower for a second
    std::set<const TFileMirror*> slowMirrors_;           // left for a faster one in this job
    std::map<const TFileMirror*, int64_t> mirrorRates_;  // latest rate of one connection, per mirror

    bool emptyFile_ = false;         // the server stated a size of 0
    bool unsizedComplete_ = false;   // a file without a stated size was fetched to its end
    bool allPartsReported_ = false;  // OnAllPartsDone was reported
    int64_t combinedBytes_ = 0;      // bytes a combine that stopped part-way left in the final file
    bool joinBegun_ = false;         // the record was joining its parts when the job was built
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();  // for posted calls
};

}  // namespace kalvo
