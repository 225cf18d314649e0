/*
 * Turns one record and its running job, if any, into a TDownloadSnapshot. DownloadStateOf picks
 * the state from the record's status and icon, from whether a job exists and from whether it is
 * joining. MakeDownloadSnapshot copies the record's figures, then takes bytes and rates from the
 * job while one runs, or else from the part files or the file size. Each slot of the job becomes
 * one connection entry.
 */
#include "manager/DownloadSnapshot.h"

#include "core/Constants.h"
#include "engine/Downloader.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/RecordFiles.h"

#include <algorithm>
#include <cmath>

namespace kalvo {

namespace {

bool Connected(const TPartDownloadSlot& slot)
{
    // A slot without a part downloader is not connected.
    if (!slot.PartDownloader)
        return false;
    switch (slot.PartDownloader->State) {
    // These five states count as open and working; every other state does not.
    case pdsConnected:
    case pdsGotFileSize:
    case pdsResumeKnown:
    case pdsDownloading:
    case pdsRangeEnd: return true;
    default: return false;
    }
}

TConnectionSnapshot ConnectionOf(const TPartDownloadSlot& slot)
{
    // A slot without a mirror gets an empty host.
    return {slot.StartByte,
            slot.EndByte,
            slot.GetBytesDone(),
            slot.Status,
            slot.Mirror ? slot.Mirror->Url.Host : std::string(),
            Connected(slot)};
}

// The state a record holds without a running job, by its icon.
TDownloadState StateAtRest(const TLocalDownloadInfo& record)
{
    // Any icon other than queued or scheduled reads as paused.
    switch (record.ImageIndex) {
    case ImageQueued: return TDownloadState::Queued;
    case ImageScheduled: return TDownloadState::Scheduled;
    default: return TDownloadState::Paused;
    }
}

}  // namespace

int TDownloadSnapshot::ConnectionsInUse() const
{
    return int(std::count_if(Connections.begin(), Connections.end(),
                             [](const TConnectionSnapshot& connection) { return connection.Connected; }));
}

bool IsActive(TDownloadState state)
{
    return state == TDownloadState::Connecting || state == TDownloadState::Downloading ||
           state == TDownloadState::Joining;
}

bool TDownloadSnapshot::Active() const
{
    return IsActive(State);
}

TDownloadState DownloadStateOf(const TLocalDownloadInfo& record, const TDownloader* job, bool joining)
{
    // The checks go in order: done comes before an error icon, an error icon before joining, and
    // only then does having a job matter; e.g. a job whose record shows ImageError is Failed, not
    // Connecting.
    if (record.Status() == StatusDone)
        return TDownloadState::Done;
    // A join that failed reports its reason before the joiner is gone.
    if (record.ImageIndex == ImageError)
        return TDownloadState::Failed;
    if (joining)
        return TDownloadState::Joining;
    if (!job)
        return StateAtRest(record);
    // With a job, only the downloading icon means data is arriving; any other icon counts as
    // connecting.
    return record.ImageIndex == ImageDownloading ? TDownloadState::Downloading : TDownloadState::Connecting;
}

TDownloadSnapshot MakeDownloadSnapshot(const TLocalDownloadInfo& record, const TDownloader* job, bool joining)
{
    TDownloadSnapshot snapshot;
    snapshot.State = DownloadStateOf(record, job, joining);
    snapshot.StatusText = record.Status();
    snapshot.Size = record.FileSize;
    snapshot.RetryPending = record.RetryTimer != nullptr;
    snapshot.RetryCountdown = record.RetryCountdown;
    if (job) {
        snapshot.BytesDone = job->TransferCount();
        snapshot.RateText = job->TransferRate();
        snapshot.TimeLeftText = job->TimeLeft();
        snapshot.BytesPerSecond = job->Speed.BytesPerSecond();
        // Time left is remaining bytes divided by the rate, rounded; e.g. size 1000, 400 done and
        // 200 bytes per second give 2 (600/200 is 3 exactly)... no: 600 / 200 gives 3. An unknown
        // size or no rate leaves -1, and more bytes done than the size counts as 0 left.
        if (snapshot.Size > 0 && snapshot.BytesPerSecond > 0)
            snapshot.SecondsLeft = std::llround(double(std::max<int64_t>(0, snapshot.Size - snapshot.BytesDone)) /
                                                snapshot.BytesPerSecond);
        for (const auto& slot : job->Slots.Slots)
            snapshot.Connections.push_back(ConnectionOf(*slot));
    } else {
        // Without a job, a done record reports its file size and any other record the bytes in its
        // part files.
        snapshot.BytesDone =
            snapshot.State == TDownloadState::Done ? record.FileSize : BytesDownloaded(record.TempFileName);
    }
    return snapshot;
}

}  // namespace kalvo
