// The download job's back-off for mirrors that failed (engine/MirrorBackOff.h).
#include "engine/Downloader.h"

#include "core/Constants.h"
#include "engine/TransferSpeed.h"

#include <QTimer>

#include <chrono>

namespace kalvo {

namespace {

// A failure that trying again later may mend: not a refusal, a wrong size,
// a refused login or a server that cannot send ranges.
bool Transient(const TFileMirror* mirror)
{
    switch (mirror->ErrorState) {
    case TFileMirrorError::fmeConnectionLost:
    case TFileMirrorError::fmeCannotConnect:
    case TFileMirrorError::fmeFileNotFound: return !mirror->PermanentError;
    default: return false;
    }
}

}  // namespace

void TDownloader::NoteMirrorFailure(const TPartDownloadSlot* slot)
{
    if (slot->Mirror != nullptr && Transient(slot->Mirror))
        backOff_.Failed(slot->Mirror, SteadyMilliseconds());
}

bool TDownloader::RetryDue(const TFileMirror* mirror) const
{
    const auto due = backOff_.DueAt(mirror);
    return due && Transient(mirror) && *due <= SteadyMilliseconds();
}

std::optional<int64_t> TDownloader::NextRetryAt() const
{
    // A single server is left to the download's own retries.
    std::optional<int64_t> next;
    if (Mirrors.Count() < 2)
        return next;
    for (const TFileMirror* mirror : Mirrors.Mirrors())
        if (const auto due = backOff_.DueAt(mirror); due && Transient(mirror) && (!next || *due < *next))
            next = due;
    return next;
}

bool TDownloader::RetryWhenDue(TPartDownloadSlot* slot)
{
    const auto next = NextRetryAt();
    if (!next || Aborted || Paused)
        return false;
    ++retriesWaiting_;
    const int64_t wait = std::max<int64_t>(0, *next - SteadyMilliseconds());
    QTimer::singleShot(std::chrono::milliseconds(wait), context_.get(), [this, slot] {
        --retriesWaiting_;
        if (Aborted || Paused || allPartsReported_ || DownloadInfo->ImageIndex == ImageError)
            return;
        MoveSlot(slot);
    });
    return true;
}

}  // namespace kalvo
