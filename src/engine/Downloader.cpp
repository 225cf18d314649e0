#include "engine/Downloader.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "engine/GetMirrorList.h"
#include "engine/PartFiles.h"
#include "engine/ServerStats.h"
#include "engine/SiteManager.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QFile>

#include <filesystem>

namespace kalvo {

namespace {

constexpr int kMaxSimultaneousPings = 8;
constexpr int kUpdateInterval = 100;  // milliseconds

}  // namespace

TDownloader::TDownloader(TDownloadRecord* downloadInfo, int32_t numOfParts, bool tryLocalMirrorlist, bool searchMirrors,
                         bool startNow, bool startWork, TPingFactory pingFactory)
    : DownloadInfo(downloadInfo), NumOfParts(numOfParts), TryLocalMirrorlist(tryLocalMirrorlist)
{
    Contain("constructor TDownloader.Create(DownloadInfo: TLocalDownloadInfo; NumOfParts: Integer; "
            "TryLocalMirrorlist, SearchMirrors, StartNow, StartWork: Boolean)",
            [&] {
                ResumeText = TextUnknown;
                // A record whose parts were being joined keeps saying so until the
                // join goes on: saved as downloading without its first part, it
                // would be discarded at the next start.
                joinBegun_ = DownloadInfo->Status().rfind(StatusCombiningFiles, 0) == 0;
                if (!joinBegun_) {
                    DownloadInfo->SetStatus(StatusContactingHost);
                    DownloadInfo->ImageIndex = ImageContacting;
                }
                UpdateTimer.setInterval(kUpdateInterval);
                QObject::connect(&UpdateTimer, &QTimer::timeout, context_.get(), [this] { OnUpdateTimer(); });

                const std::string& address = DownloadInfo->Url->Url;
                TFileMirror* mainMirror = Mirrors.Add(std::make_unique<TFileMirror>(address));
                PingSystem = std::make_unique<TPingSystem>(kMaxSimultaneousPings, std::move(pingFactory));
                PingSystem->OnMirrorPinged = [this](TFileMirror* mirror) { PingedMirror(mirror); };
                StartNow = startNow;
                const bool working = StartNow || startWork;
                // A job that does not work yet (one made to be queued) pings nothing.
                if (working)
                    PingSystem->AddMirror(mainMirror);
                if (TryLocalMirrorlist)
                    AddMirrorsFromList(working);
                AddMirrorsOfRecord(working);

                TPartDownloadSlot* first = NewSlot();
                first->FileName = PartFileName(DownloadInfo->TempFileName, 0);
                first->SetMirror(mainMirror);
                if (working) {
                    if (DownloadInfo->NumOfParts == -1)
                        first->Start();
                    else
                        CreateParts();
                }
            });
}

TDownloader::~TDownloader()
{
    // Late ping results and the progress tick must not reach a job being torn down.
    PingSystem.reset();
    UpdateTimer.stop();
}

// The mirrors of the local mirror list, best known servers first. The entry
// for the main address itself is left out: the main mirror stands for it, and
// one server listed twice would count as two mirrors.
void TDownloader::AddMirrorsFromList(bool ping)
{
    TOwnedMirrorList found = GetMirrors(DownloadInfo->Url->Url);
    ServerStats().SortMirrorList(found);
    const std::vector<TFileMirror*> order(found.Mirrors().begin(), found.Mirrors().end());
    for (TFileMirror* mirror : order) {
        if (Mirrors.GetMirror(mirror->Url.Url) != nullptr)
            continue;
        TFileMirror* added = Mirrors.Add(found.Take(mirror));
        if (ping)
            PingSystem->AddMirror(added);
    }
}

// The mirrors the record names itself (given with the download), each once.
void TDownloader::AddMirrorsOfRecord(bool ping)
{
    for (const std::string& url : DownloadInfo->Mirrors) {
        if (Mirrors.GetMirror(url) != nullptr)
            continue;
        TFileMirror* added = Mirrors.Add(std::make_unique<TFileMirror>(url));
        if (ping)
            PingSystem->AddMirror(added);
    }
}

TPartDownloadSlot* TDownloader::NewSlot(int index)
{
    TPartDownloadSlot* slot = index < 0 ? Slots.NewSlot() : Slots.InsertSlot(index);
    slot->OnChange = [this](TPartDownloadSlot* s, TPartDownloaderState state) { SlotChange(s, state); };
    slot->ValidatorFor = [this](const TUrl& url) { return ValidatorOf(url); };
    slot->Referrer = DownloadInfo->Referrer;
    return slot;
}

void TDownloader::NoteValidator(const TPartDownloadSlot* slot)
{
    const TPartDownloader* part = slot->PartDownloader.get();
    if (part && part->Url && !part->ReceivedValidator.empty())
        DownloadInfo->Validators.try_emplace(ServerKey(*part->Url), part->ReceivedValidator);
}

std::string TDownloader::ValidatorOf(const TUrl& url) const
{
    const auto found = DownloadInfo->Validators.find(ServerKey(url));
    return found == DownloadInfo->Validators.end() ? std::string() : found->second;
}

void TDownloader::StartDownload()
{
    Contain("procedure TDownloader.StartDownload", [&] {
        if (AllPartsDone() && !DownloadInfo->LocalFileName.empty()) {
            ReportAllPartsDone();
            return;
        }
        if (Mirrors.GetMirror(DownloadInfo->Url->Url) == nullptr)
            Mirrors.Add(std::make_unique<TFileMirror>(DownloadInfo->Url->Url));
        UpdateTimer.start();
        if (OnStartDownload)
            OnStartDownload(this);
    });
}

void TDownloader::Abort()
{
    Contain("procedure TDownloader.Abort", [&] {
        Aborted = true;
        Slots.AbortAll();
        if (OnAbort)
            OnAbort(this);
    });
}

void TDownloader::Pause()
{
    Contain("procedure TDownloader.Pause", [&] {
        Paused = true;
        Slots.PauseAll();
        if (OnPause)
            OnPause(this);
    });
}

void TDownloader::RestartDownload()
{
    Contain("procedure TDownloader.RestartDownload", [&] {
        ++RestartCount;
        RetryAfter = -1;
        PermanentFailure = false;
        FileChanged = false;
        DownloadInfo->SetStatus(StatusContactingHost);
        DownloadInfo->ImageIndex = ImageContacting;
        // Index by index: a start may report at once and change the slots.
        for (int i = 0; i < Slots.Count(); ++i) {
            TPartDownloadSlot* slot = Slots.GetSlot(i);
            if (slot->Status == StatusDone)
                continue;
            slot->AuthTried = false;
            slot->Start();
        }
    });
}

void TDownloader::CheckSlotsForTimeOut(uint32_t currentTick)
{
    Contain("procedure TDownloader.CheckSlotsForTimeOut(CurrentTick: Cardinal)", [&] {
        const int32_t timeOut = ReadSetting(setting::TimeOutTime);
        const int32_t mirrorTimeOut = ReadSetting(setting::MirrorTimeOutTime);
        for (int i = 0; i < Slots.Count(); ++i) {
            TPartDownloadSlot* slot = Slots.GetSlot(i);
            TPartDownloader* part = slot->PartDownloader.get();
            if (part == nullptr)
                continue;
            int64_t limit;
            switch (part->State) {
            // An open connection that waits for the server's answer is timed
            // like one that waits to open: a server that never answers must
            // not hold the download forever.
            case pdsConnecting:
            case pdsConnected:
            case pdsResumeKnown:
            case pdsGotFileSize: limit = Slots.Count() == 1 ? timeOut : mirrorTimeOut; break;
            case pdsDownloading: limit = timeOut; break;
            default: continue;
            }
            // Unsigned difference: a wrap of the tick counter does no harm.
            const uint32_t elapsed = currentTick - part->LastActivityTick;
            if (elapsed > 0 && int64_t(elapsed) > limit)
                FailPart(slot, TFileMirrorError::fmeConnectionLost, StatusTimeout);
        }
        // No connection open and nothing left to start: no time-out would ever
        // fire, so the job fails and the retry starts every range not done.
        if (Stalled())
            GiveUp(StatusLostConnection, false);
    });
}

void TDownloader::FailPart(TPartDownloadSlot* slot, TFileMirrorError kind, const std::string& text)
{
    TPartDownloader& part = *slot->PartDownloader;
    part.State = pdsError;
    part.ErrorKind = kind;
    part.ErrorText = text;
    part.Stop();
}

bool TDownloader::Stalled() const
{
    if (Aborted || Paused || allPartsReported_ || DownloadInfo->ImageIndex == ImageError || retriesWaiting_ > 0)
        return false;
    for (const auto& slot : Slots.Slots)
        if (slot->PartDownloader && slot->PartDownloader->State != pdsIdle)
            return false;
    return !AllPartsDone();
}

int64_t TDownloader::TransferCount() const
{
    int64_t total = combinedBytes_;
    for (const auto& slot : Slots.Slots)
        total += slot->GetBytesDone();
    return total;
}

std::string TDownloader::TransferRate() const
{
    return Speed.RateText().empty() ? std::string("N/A") : Speed.RateText();
}

std::string TDownloader::TimeLeft() const
{
    if (DownloadInfo->FileSize > 0)
        return Speed.TimeLeft(DownloadInfo->FileSize - TransferCount());
    return "N/A";
}

bool TDownloader::AllPartsDone() const
{
    bool done = false;
    Contain("function TDownloader.AllPartsDone: Boolean", [&] {
        const int64_t size = DownloadInfo->FileSize;
        if (size == -1) {
            // Without a size only a finished connection tells that the file is whole.
            done = unsizedComplete_;
        } else if (emptyFile_) {
            done = RegularFileSize(PartFileName(DownloadInfo->TempFileName, 0)) == 0;
        } else {
            // After a combine that stopped part-way the chain goes on from the final file's end.
            const int64_t combined =
                CombinedLength(DownloadInfo->TempFileName, DownloadInfo->LocalFileName, size, joinBegun_);
            done = size > 0 && PartChainLength(DownloadInfo->TempFileName, combined) == size;
        }
    });
    return done;
}

TFileMirror* TDownloader::ChooseMirror() const
{
    TFileMirror* chosen = nullptr;
    Contain("function TDownloader.ChooseMirror: TFileMirror", [&] {
        // Mirrors this job found far slower than others only when no other is left.
        std::vector<TFileMirror*> candidates, slow;
        for (TFileMirror* mirror : Mirrors.Mirrors())
            if (mirror->ErrorState == TFileMirrorError::fmeNone || RetryDue(mirror))
                (slowMirrors_.contains(mirror) ? slow : candidates).push_back(mirror);
        if (candidates.empty())
            candidates = slow;
        // With a rate known for every candidate (measured in this download,
        // else recorded by the statistics), the one that serves a further
        // connection soonest: connections per byte per second.
        if (!candidates.empty() && std::all_of(candidates.begin(), candidates.end(),
                                               [this](const TFileMirror* m) { return MeasuredRate(m) > 0; })) {
            chosen = *std::min_element(
                candidates.begin(), candidates.end(), [this](const TFileMirror* a, const TFileMirror* b) {
                    const auto load = [this](const TFileMirror* m) {
                        return double(Slots.NumberOfSlotsUsingFileMirror(m) + 1) / double(MeasuredRate(m));
                    };
                    return load(a) < load(b);
                });
            return;
        }
        const auto weight = [this](const TFileMirror* m) {
            return int64_t(Slots.NumberOfSlotsUsingFileMirror(m) + 1) * m->PingTime;
        };
        // The first local minimum of the weights, else the last candidate.
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i + 1 == candidates.size() || weight(candidates[i]) <= weight(candidates[i + 1])) {
                chosen = candidates[i];
                break;
            }
        }
    });
    return chosen;
}

TPartDownloadSlot* TDownloader::GetNextIdleSlot() const
{
    for (const auto& slot : Slots.Slots)
        if (slot->PartDownloader && slot->PartDownloader->State == pdsIdle)
            return slot.get();
    return nullptr;
}

void TDownloader::CreateParts()
{
    Contain("procedure TDownloader.CreateParts", [&] {
        if (AllPartsDone() && !DownloadInfo->LocalFileName.empty()) {
            ReportAllPartsDone();
            return;
        }
        if (DownloadInfo->NumOfParts == -1 || FindPartFiles(DownloadInfo->TempFileName).empty()) {
            NewSplit();
            // A record with no part files left begins again from byte 0: its
            // first range is not running yet when the job was just built.
            if (TPartDownloadSlot* first = Slots.GetSlot(0); !first->PartDownloader)
                first->Start();
        } else
            RebuildFromDisk();
    });
}

void TDownloader::NewSplit()
{
    const int64_t size = DownloadInfo->FileSize;
    if (!Splittable(size))
        return;
    TPartDownloadSlot* first = Slots.GetSlot(0);
    const int64_t done = first->GetBytesDone();
    const std::vector<TByteRange> ranges =
        SplitRanges(size, done, RangesForSize(size - done, ReadSetting(setting::MinimumRangeSize), NumOfParts));
    if (ranges.empty())
        return;
    // Fewer ranges than wanted when the rest is tiny: the wish is then met.
    NumOfParts = int32_t(ranges.size());
    std::vector<TPartDownloadSlot*> added;
    for (size_t i = 1; i < ranges.size(); ++i)
        added.push_back(NewSlot());
    first->SetPartDownloaderEndByte(ranges[0].EndByte);
    for (size_t i = 1; i < ranges.size(); ++i) {
        TPartDownloadSlot* slot = added[i - 1];
        slot->SetPartDownloaderStartByte(ranges[i].StartByte);
        slot->SetPartDownloaderEndByte(ranges[i].EndByte);
        slot->FileName = PartFileName(DownloadInfo->TempFileName, ranges[i].StartByte);
        QFile file(QString::fromStdString(slot->FileName));
        if (!file.exists() && !file.open(QIODevice::WriteOnly))
            ReportError("Couldn't open part file.");
        slot->SetMirror(ChooseMirror());
    }
    for (TPartDownloadSlot* slot : added)
        slot->Start();
}

void TDownloader::RebuildFromDisk()
{
    const int64_t size = DownloadInfo->FileSize;
    // Bytes a combine already joined into the final file are not fetched again:
    // the first range then begins where the final file ends.
    combinedBytes_ = CombinedLength(DownloadInfo->TempFileName, DownloadInfo->LocalFileName, size, joinBegun_);
    const std::vector<TRebuiltPart> parts = RebuildParts(DownloadInfo->TempFileName, size, combinedBytes_);
    NumOfParts = int32_t(parts.size());
    TPartDownloadSlot* first = Slots.GetSlot(0);
    first->SetPartDownloaderStartByte(parts[0].Range.StartByte);
    first->FileName = parts[0].FileName;
    std::vector<TPartDownloadSlot*> rebuilt{first};
    for (size_t k = 1; k < parts.size(); ++k) {
        TPartDownloadSlot* slot = NewSlot();
        slot->SetPartDownloaderStartByte(parts[k].Range.StartByte);
        slot->FileName = parts[k].FileName;
        rebuilt.push_back(slot);
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        TPartDownloadSlot* slot = rebuilt[k];
        const TRebuiltPart& part = parts[k];
        const int64_t length = part.Range.EndByte - part.Range.StartByte + 1;
        if (part.Range.EndByte >= 0)
            slot->SetPartDownloaderEndByte(part.Range.EndByte);
        slot->BytesDone = part.Complete ? length : part.BytesDone;
        // The surplus of a range that ran past its end belongs to the next range.
        if (part.Complete && part.Overlong)
            std::filesystem::resize_file(part.FileName, uint64_t(length));
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        TPartDownloadSlot* slot = rebuilt[k];
        const bool last = k + 1 == parts.size();
        if (parts[k].Complete) {
            if (!last)
                slot->SetMirror(nullptr);
            slot->Status = StatusDone;
        } else if (last && parts[k].Overlong) {
            // More bytes than the file has: the file on the server is not the
            // one this download began with. Nothing is fetched or cut.
            slot->SetMirror(nullptr);
            slot->HadError = true;
            slot->Status = StatusFilesizeMismatch;
            QMetaObject::invokeMethod(
                context_.get(), [this] { GiveUp(StatusFilesizeMismatch, false); }, Qt::QueuedConnection);
        } else {
            slot->Start(ChooseMirror());
        }
    }
}

void TDownloader::SavePartCount()
{
    DownloadInfo->NumOfParts = Slots.Count();
    if (!DownloadInfo->SaveToFile())
        ReportError("procedure TDownloader.SavePartCount", "record not saved");
}

// A file up to the smallest split size, or below two minimum ranges, stays on
// its first connection: no range is made, no part count saved, no second
// connection opened.
bool TDownloader::Splittable(int64_t size) const
{
    const int64_t smallest = int64_t(ReadSetting(setting::SmallestSplitSize)) * 1024;
    return smallest < size && RangesForSize(size, ReadSetting(setting::MinimumRangeSize), NumOfParts) > 1;
}

bool TDownloader::SplitWanted(int64_t remoteFileSize) const
{
    return Resume == ResumeYes && Slots.Count() < NumOfParts && Splittable(remoteFileSize);
}

int TDownloader::IndexOf(const TPartDownloadSlot* slot) const
{
    for (int i = 0; i < Slots.Count(); ++i)
        if (Slots.Slots[size_t(i)].get() == slot)
            return i;
    return -1;
}

bool TDownloader::IsFirstSlot(const TPartDownloadSlot* slot) const
{
    return IndexOf(slot) == 0;
}

void TDownloader::SlotChange(TPartDownloadSlot* slot, TPartDownloaderState state)
{
    Contain("procedure TDownloader.SlotChange(Slot: TPartDownloadSlot; State: TPartDownloaderState)", [&] {
        if (TPartDownloader* part = slot->PartDownloader.get(); part && !part->Warning.empty()) {
            const std::string text = std::exchange(part->Warning, {});
            if (OnWarning)
                OnWarning(this, text);
        }
        switch (state) {
        case pdsConnecting:
            if (DownloadInfo->ImageIndex != ImageDownloading) {
                DownloadInfo->SetStatus(StatusContactingHost);
                DownloadInfo->ImageIndex = ImageContacting;
            }
            break;
        case pdsConnected:
            if (DownloadInfo->ImageIndex != ImageDownloading) {
                DownloadInfo->SetStatus(StatusGettingFileInfo);
                DownloadInfo->ImageIndex = ImageContacting;
            }
            break;
        case pdsAuthRequired:
            if (OnAuthenticationRequired) {
                if (slot->Mirror)
                    SiteManager().AddWaitingSlot(slot->Mirror->Url, slot->Realm, slot);
                OnAuthenticationRequired(this, slot);
            }
            break;
        case pdsGotFileSize:
            if (!GotFileSize(slot))
                return;
            break;
        case pdsResumeKnown:
            NoteValidator(slot);
            if (!ResumeKnown(slot))
                return;
            break;
        case pdsDownloading:
            RestartCount = 0;
            if (DownloadInfo->ImageIndex != ImageDownloading) {
                DownloadInfo->SetStatus(StatusDownloading);
                DownloadInfo->ImageIndex = ImageDownloading;
            }
            MoveOffIfKnownSlow(slot);
            break;
        case pdsDone: RangeCompleted(slot); break;
        case pdsRangeEnd: RangeEnd(slot); break;
        case pdsError: SlotFailed(slot); break;
        case pdsPaused:
            if (Slots.AllPaused() && OnPause)
                OnPause(this);
            break;
        default: break;
        }
        if (OnSlotChange)
            OnSlotChange(this, slot);
    });
}

// False when the job paused and the report goes no further.
bool TDownloader::GotFileSize(TPartDownloadSlot* slot)
{
    const int64_t stated = slot->RemoteFileSize;
    if (DownloadInfo->FileSize != 0) {
        // A connection of a download whose size is known: the file on the
        // server must still have that size, or its bytes would not fit.
        if (DownloadInfo->FileSize > 0 && stated >= 0 && stated != DownloadInfo->FileSize)
            FailPart(slot, TFileMirrorError::fmeSizeMismatch, StatusFilesizeMismatch);
        return true;
    }
    if (emptyFile_)
        return true;
    if (stated == 0) {
        FinishEmptyFile(slot);
        return true;
    }
    DownloadInfo->FileSize = stated;
    if (!IsFirstSlot(slot))
        return true;
    if (slot->PartDownloader)
        SuggestedFileName = slot->PartDownloader->SuggestedFileName;
    if (OnFileSizeRequestDone)
        OnFileSizeRequestDone(this);
    if (Resume != ResumeUnknown && !StartNow) {
        Pause();
        return false;
    }
    if (SplitWanted(stated)) {
        CreateParts();
        SavePartCount();
    }
    return true;
}

// False when the job paused and the report goes no further.
bool TDownloader::ResumeKnown(TPartDownloadSlot* slot)
{
    if (Resume != ResumeUnknown || !slot->PartDownloader)
        return true;
    Resume = slot->PartDownloader->Resume;
    ResumeText = slot->PartDownloader->ResumeText;
    if (OnResume)
        OnResume(this);
    if (DownloadInfo->FileSize != 0 && !StartNow) {
        Pause();
        return false;
    }
    if (SplitWanted(slot->RemoteFileSize)) {
        CreateParts();
        SavePartCount();
    }
    return true;
}

// A remote file of size 0: there is nothing to fetch, and the empty part file
// is the whole file.
void TDownloader::FinishEmptyFile(TPartDownloadSlot* slot)
{
    emptyFile_ = true;
    QFile part(QString::fromStdString(slot->FileName));
    if (!part.exists() && !part.open(QIODevice::WriteOnly))
        ReportError("Couldn't open part file.");
    if (OnFileSizeRequestDone)
        OnFileSizeRequestDone(this);
    slot->PartDownloader.reset();
    slot->Status = StatusDone;
    FinishIfAllPartsDone();
}

// Reported once, when the part files cover the file and no connection is
// still writing to one of them.
void TDownloader::FinishIfAllPartsDone()
{
    if (allPartsReported_ || DownloadInfo->LocalFileName.empty())
        return;
    for (const auto& slot : Slots.Slots)
        if (slot->PartDownloader && slot->PartDownloader->State != pdsIdle)
            return;
    if (!AllPartsDone())
        return;
    ReportAllPartsDone();
}

// From here on the parts are being joined: no connection runs, and none is
// to be started, whatever the part files look like meanwhile.
void TDownloader::ReportAllPartsDone()
{
    allPartsReported_ = true;
    DownloadInfo->ImageIndex = ImageDone;
    if (OnAllPartsDone)
        OnAllPartsDone(this);
}

void TDownloader::RangeCompleted(TPartDownloadSlot* slot)
{
    TPartDownloader* part = slot->PartDownloader.get();
    if (part == nullptr)
        return;
    // A range cut short on a slow mirror ends in what its server had already
    // sent at once (a rate limiter's burst): its rate was recorded at the move.
    if (!Aborted && !Paused && slot->AverageSpeed > 0 && OnSlotSpeed && slot->Mirror &&
        !slowMirrors_.contains(slot->Mirror))
        OnSlotSpeed(ServerKey(slot->Mirror->Url), slot->AverageSpeed);
    // A connection without a range end stops only when the server closes it:
    // more bytes than the size it stated mean the file is not the one announced.
    const int64_t size = DownloadInfo->FileSize;
    if (part->EndByte == 0 && size > 0 && slot->StartByte + RegularFileSize(slot->FileName) > size) {
        slot->Status = StatusFilesizeMismatch;
        slot->HadError = true;
        if (slot->Mirror)
            slot->Mirror->ErrorState = TFileMirrorError::fmeSizeMismatch;
        part->State = pdsError;
        part->ErrorKind = TFileMirrorError::fmeSizeMismatch;
        part->ErrorText = StatusFilesizeMismatch;
        TryToChangeSlotMirror(slot);
        return;
    }
    slot->ResizePartFile();
    if (size == -1)
        unsizedComplete_ = true;
    NoteFinishedRate(slot);
    if (TPartDownloadSlot* idle = GetNextIdleSlot()) {
        // The idle slot's own part downloader is idle and not reporting: it
        // is destroyed here, and the finished connection takes its place.
        idle->PartDownloader = std::move(slot->PartDownloader);
        idle->Start(slot->Mirror);
        return;
    }
    if (TakeOver(slot))
        return;
    slot->PartDownloader.reset();
    FinishIfAllPartsDone();
}

void TDownloader::RangeEnd(TPartDownloadSlot* slot)
{
    const int index = IndexOf(slot);
    TPartDownloadSlot* next = index >= 0 ? Slots.GetSlot(index + 1) : nullptr;
    if (next && !next->SplitOff && next->Status != StatusDone && next->Status != StatusDownloading &&
        next->GetBytesDone() == 0) {
        next->PartDownloader.reset();
        QFile::remove(QString::fromStdString(next->FileName));
        slot->SetPartDownloaderEndByte(next->EndByte);
        if (OnSlotDelete)
            OnSlotDelete(this, next);
        Slots.DeleteSlot(index + 1);
        --NumOfParts;
        SavePartCount();
    }
    if (slot->PartDownloader)
        slot->PartDownloader->State = pdsDownloading;
}

void TDownloader::SlotFailed(TPartDownloadSlot* slot)
{
    TPartDownloader* part = slot->PartDownloader.get();
    if (part)
        RetryAfter = std::max(RetryAfter, part->RetryAfter);
    if (part && part->ErrorKind == TFileMirrorError::fmeFileChanged) {
        FileChanged = true;
        GiveUp(FileChangedText, false);
        return;
    }
    if (part && Resume == ResumeYes && part->ErrorKind == TFileMirrorError::fmeResumeNotSupported) {
        const TPartDownloadSlot* first = Slots.GetSlot(0);
        if (first && first->Mirror && part->Url && part->Url->Host == first->Mirror->Url.Host) {
            Resume = part->Resume;
            ResumeText = part->ResumeText;
            if (Resume == ResumeNo && OnResume)
                OnResume(this);
        }
    }
    // Before the size is known only the first connection runs: when its
    // address fails, the next mirror tells the size instead.
    NoteMirrorFailure(slot);
    if (DownloadInfo->FileSize != 0 || (IsFirstSlot(slot) && (ChooseMirror() != nullptr || NextRetryAt())))
        TryToChangeSlotMirror(slot);
    else
        GiveUp(slot->Status, part && part->Permanent);
}

void TDownloader::GiveUp(const std::string& reason, bool permanent)
{
    // Connections still running when the job gave up may fail afterwards:
    // one report per failure of the job.
    if (DownloadInfo->ImageIndex == ImageError)
        return;
    LastError = reason;
    PermanentFailure = permanent;
    DownloadInfo->SetStatus(reason);
    DownloadInfo->ImageIndex = ImageError;
    if (OnDownloadError)
        OnDownloadError(this);
}

void TDownloader::TryToChangeSlotMirror(TPartDownloadSlot* slot)
{
    Contain("procedure TDownloader.TryToChangeSlotMirror(Slot: TPartDownloadSlot)", [&] {
        const TFileMirror* failed = slot->Mirror;
        MoveSlot(slot);
        for (int i = 0; i < Slots.Count(); ++i) {
            TPartDownloadSlot* other = Slots.GetSlot(i);
            if (other == slot || other->Mirror != failed)
                continue;
            if (other->Status == StatusDone || other->Status == StatusDownloading ||
                other->Status == StatusGettingFileInfo)
                continue;
            MoveSlot(other);
        }
    });
}

// Starts the slot on the best mirror, or leaves it idle without one; gives up
// when nothing is left working.
void TDownloader::MoveSlot(TPartDownloadSlot* slot)
{
    if (TFileMirror* mirror = ChooseMirror()) {
        slot->PartDownloader.reset();
        slot->Start(mirror);
        return;
    }
    if (!slot->PartDownloader)
        return;
    slot->PartDownloader->State = pdsIdle;
    if (Slots.AllIdle() && !RetryWhenDue(slot))
        GiveUp(slot->Status, AllMirrorsRefused());
}

bool TDownloader::AllMirrorsRefused() const
{
    const auto& mirrors = Mirrors.Mirrors();
    return !mirrors.Empty() && std::all_of(mirrors.begin(), mirrors.end(), [](const TFileMirror* m) {
        return m->ErrorState != TFileMirrorError::fmeNone && m->PermanentError;
    });
}

void TDownloader::PingedMirror(TFileMirror* fileMirror)
{
    Contain("procedure TDownloader.OnPingedMirror(FileMirror: TFileMirror)", [&] {
        if (Mirrors.IndexOf(fileMirror) < 0)
            return;
        Mirrors.Resort(fileMirror);
        if (OnPingedMirror)
            OnPingedMirror(this, fileMirror, Mirrors.IndexOf(fileMirror));
    });
}

void TDownloader::OnUpdateTimer()
{
    Contain("procedure TDownloader.OnUpdateTimer(Sender: TObject)", [&] {
        Speed.Update(TransferCount());
        MoveOffSlowMirrors();
        if (OnUpdate)
            OnUpdate(this);
    });
}

}  // namespace kalvo
