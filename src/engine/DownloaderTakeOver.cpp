// The download job's range take-over: where the planner of
// engine/RangeTakeOver.h meets the job's slots and mirrors.
#include "engine/Downloader.h"

#include "core/ReportError.h"
#include "engine/PartFiles.h"
#include "engine/ServerStats.h"
#include "engine/TransferSpeed.h"
#include "platform/Settings.h"

#include <QFile>

#include <algorithm>

namespace kalvo {

namespace {

// A moved connection keeps what it fetches in this time, so that it is not
// cut off in the middle of what is on its way.
constexpr int64_t kKeepMilliseconds = 500;
// Moving off a slow mirror is worth even a short rest: any fast connection
// fetches it sooner.
constexpr int64_t kSmallestMove = 16384;
// A connection's rate counts after it ran this long.
constexpr int64_t kRateAfterMilliseconds = 500;

}  // namespace

// Take-over and moves split ranges by byte offset, so they need a resumable download of known size
// and the user's setting; they stop once the job is aborted or paused, or every part has reported.
bool TDownloader::TakeOverAllowed() const
{
    return !Aborted && !Paused && !allPartsReported_ && Resume == ResumeYes && DownloadInfo->FileSize > 0 &&
           ReadSetting(setting::RangeTakeOver);
}

// The unfetched rest of a slot's range, from the byte after what it has fetched to its end byte,
// with its rate since it started; nullopt for a slot that is not downloading, has no end byte or
// no mirror. For example, StartByte 1000 with 500 bytes done gives NextByte 1500. The rate stays 0
// until the slot has run kRateAfterMilliseconds, so a short start does not count.
std::optional<TRunningRange> TDownloader::RunningRange(const TPartDownloadSlot* slot) const
{
    const TPartDownloader* part = slot->PartDownloader.get();
    if (part == nullptr || part->State != pdsDownloading || slot->EndByte <= 0 || slot->Mirror == nullptr)
        return std::nullopt;
    const int64_t ran = slot->StartTime.isValid() ? slot->StartTime.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    const int64_t rate =
        ran >= kRateAfterMilliseconds ? RatePerSecond(slot->GetBytesDone() - slot->BytesAtStart, ran) : 0;
    return TRunningRange{slot->StartByte + slot->GetBytesDone(), slot->EndByte, rate};
}

// Gives the finished slot's part downloader to a new slot split off another running range, on the
// mirror TakeOverMirror picks; false when nothing may be taken or no split is planned.
bool TDownloader::TakeOver(TPartDownloadSlot* finished)
{
    if (!TakeOverAllowed() || finished->Mirror == nullptr)
        return false;
    TFileMirror* mirror = TakeOverMirror(finished->Mirror);
    if (mirror == nullptr)
        return false;
    // Kept side by side, so that the plan's Index into ranges names the slot to split.
    std::vector<TPartDownloadSlot*> running;
    std::vector<TRunningRange> ranges;
    for (const auto& slot : Slots.Slots) {
        if (slot.get() == finished)
            continue;
        if (auto range = RunningRange(slot.get())) {
            // A range that just began runs at its mirror's rate, as far as known.
            if (range->BytesPerSecond == 0)
                range->BytesPerSecond = MeasuredRate(slot->Mirror);
            running.push_back(slot.get());
            ranges.push_back(*range);
        }
    }
    // PlanTakeOver chooses the range and split point from the running ranges, the taking mirror's
    // rate and the minimum range size setting.
    const auto plan = PlanTakeOver(ranges, MeasuredRate(mirror), ReadSetting(setting::MinimumRangeSize));
    if (!plan)
        return false;
    TPartDownloadSlot* taken = SplitRange(running[plan->Index], plan->SplitAt);
    if (taken == nullptr)
        return false;
    // The part downloader moves to the new slot, so the finished slot no longer holds one.
    taken->PartDownloader = std::move(finished->PartDownloader);
    taken->Start(mirror);
    return true;
}

// Samples each running slot's rate, records it as its mirror's rate, and marks each slot whose
// rate is far below the other mirrors'. slowWatch_.Sample turns these marks into the slots to
// move.
void TDownloader::MoveOffSlowMirrors()
{
    if (!TakeOverAllowed())
        return;
    std::map<const TPartDownloadSlot*, int64_t> rates;
    for (const auto& slot : Slots.Slots)
        if (const auto range = RunningRange(slot.get()); range && range->BytesPerSecond > 0) {
            rates[slot.get()] = range->BytesPerSecond;
            NoteRate(slot->Mirror, range->BytesPerSecond);
        }
    // Keyed by the slot pointers, as Sample takes them.
    std::map<const void*, bool> farSlower;
    for (const auto& [slot, rate] : rates)
        farSlower[slot] = FarSlower(rate, RatesOfOtherMirrors(slot->Mirror));
    const std::vector<const void*> slow = slowWatch_.Sample(farSlower, SteadyMilliseconds());
    for (int i = 0; i < Slots.Count(); ++i)  // by index: a move adds a slot
        if (TPartDownloadSlot* slot = Slots.GetSlot(i); std::find(slow.begin(), slow.end(), slot) != slow.end())
            MoveOff(slot, rates[slot]);
}

// Uses the mirror's already known rate, without waiting for a sample of this slot. Mirrors already
// marked slow are skipped.
void TDownloader::MoveOffIfKnownSlow(TPartDownloadSlot* slot)
{
    if (!TakeOverAllowed() || slot->Mirror == nullptr || slowMirrors_.contains(slot->Mirror))
        return;
    const int64_t known = MeasuredRate(slot->Mirror);
    if (known > 0 && FarSlower(known, RatesOfOtherMirrors(slot->Mirror)))
        MoveOff(slot, known);
}

// Leaves out the given mirror, mirrors marked slow and mirrors with any error. A mirror with no
// known rate still adds an entry of 0.
std::vector<int64_t> TDownloader::RatesOfOtherMirrors(const TFileMirror* except) const
{
    std::vector<int64_t> rates;
    for (const TFileMirror* mirror : Mirrors.Mirrors())
        if (mirror != except && !slowMirrors_.contains(mirror) && mirror->ErrorState == TFileMirrorError::fmeNone)
            rates.push_back(MeasuredRate(mirror));
    return rates;
}

// Moves the rest of a slow slot's range to the fastest measured other mirror. PlanMoveOff gets the
// keep time and the smallest move, and may find no split, in which case nothing changes.
void TDownloader::MoveOff(TPartDownloadSlot* slot, int64_t rate)
{
    TFileMirror* target = FastestMeasuredMirror(slot->Mirror);
    const auto range = RunningRange(slot);
    if (target == nullptr || !range)
        return;
    const auto splitAt = PlanMoveOff({range->NextByte, range->EndByte, rate}, kKeepMilliseconds, kSmallestMove);
    if (!splitAt)
        return;
    // From here on, the mirror is left out of the fastest-mirror choice and of other slots'
    // comparisons, and MoveOffIfKnownSlow skips it.
    slowMirrors_.insert(slot->Mirror);
    if (OnSlotSpeed)
        OnSlotSpeed(ServerKey(slot->Mirror->Url), rate);
    if (TPartDownloadSlot* moved = SplitRange(slot, *splitAt))
        moved->Start(target);
}

// Splits a slot at splitAt: the new slot, placed right after it, takes splitAt up to the old end,
// and the old slot now ends at splitAt - 1. For example, 0..999 split at 600 gives 0..599 and
// 600..999. The part count is raised and saved. Null, with nothing changed, when the part file
// cannot be created.
TPartDownloadSlot* TDownloader::SplitRange(TPartDownloadSlot* slot, int64_t splitAt)
{
    const std::string fileName = PartFileName(DownloadInfo->TempFileName, splitAt);
    // The empty part file records the split on disk: a resume rebuilds both ranges from it.
    QFile file(QString::fromStdString(fileName));
    // An existing part file is left as it is; only a missing one is created.
    if (!file.exists() && !file.open(QIODevice::WriteOnly)) {
        ReportError("procedure TDownloader.SplitRange", file.errorString().toStdString());
        return nullptr;
    }
    file.close();
    TPartDownloadSlot* rest = NewSlot(IndexOf(slot) + 1);
    rest->SplitOff = true;
    rest->SetPartDownloaderStartByte(splitAt);
    rest->SetPartDownloaderEndByte(slot->EndByte);
    rest->FileName = fileName;
    slot->SetPartDownloaderEndByte(splitAt - 1);
    ++NumOfParts;
    SavePartCount();
    return rest;
}

// The fastest measured mirror wins when it is faster than the slot's own. Otherwise the own mirror
// is kept, unless it is marked slow, which gives null.
TFileMirror* TDownloader::TakeOverMirror(TFileMirror* own) const
{
    TFileMirror* fastest = FastestMeasuredMirror(nullptr);
    if (fastest != nullptr && MeasuredRate(fastest) > MeasuredRate(own))
        return fastest;
    return slowMirrors_.contains(own) ? nullptr : own;
}

// Only a rate above bestRate, which starts at 0, is taken, so unmeasured mirrors never win. On
// equal rates, the earlier mirror in the list stays.
TFileMirror* TDownloader::FastestMeasuredMirror(const TFileMirror* except) const
{
    TFileMirror* best = nullptr;
    int64_t bestRate = 0;
    for (TFileMirror* mirror : Mirrors.Mirrors()) {
        const int64_t rate = MeasuredRate(mirror);
        if (mirror == except || slowMirrors_.contains(mirror) || mirror->ErrorState != TFileMirrorError::fmeNone ||
            rate <= bestRate)
            continue;
        best = mirror;
        bestRate = rate;
    }
    return best;
}

// A rate seen in this download comes before the server statistics' recorded speed; a null mirror
// gives 0.
int64_t TDownloader::MeasuredRate(const TFileMirror* mirror) const
{
    const auto found = mirrorRates_.find(mirror);
    if (found != mirrorRates_.end())
        return found->second;
    return mirror != nullptr ? ServerStats().RecordedSpeed(mirror->Url) : 0;
}

// A finished slot's average speed counts only when the slot ran at least kRateAfterMilliseconds.
void TDownloader::NoteFinishedRate(const TPartDownloadSlot* slot)
{
    if (slot->StartTime.isValid() && slot->StartTime.msecsTo(QDateTime::currentDateTimeUtc()) >= kRateAfterMilliseconds)
        NoteRate(slot->Mirror, slot->AverageSpeed);
}

// Rates of 0 or below are not stored, so every stored rate is positive; a newer rate replaces an
// older one.
void TDownloader::NoteRate(const TFileMirror* mirror, int64_t bytesPerSecond)
{
    if (mirror != nullptr && bytesPerSecond > 0)
        mirrorRates_[mirror] = bytesPerSecond;
}

}  // namespace kalvo
