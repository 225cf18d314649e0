/*
 * Runs the downloads. records_ lists the records shown, kept_ owns them, downloaders_ holds the
 * jobs counted against the simultaneous limit, and formsList_ owns each job with its windows and
 * combiner. A record enters through AddDownload and is started or queued by TryToStartDownload;
 * its job reports back through the handlers from ConnectEvents, which drop every report of a
 * released job. Pauses, aborts, errors and joins take the job out of downloaders_, mark its forms
 * free and pull the next queued record in, and the forms are destroyed on a posted call or by the
 * 100 ms timer. Each change to a record reaches the list through RowUpdater.
 */
#include "manager/DownloadSystem.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/CombineParts.h"
#include "engine/Downloader.h"
#include "engine/PartDownloadSlot.h"
#include "engine/PartDownloader.h"
#include "engine/ServerStats.h"
#include "engine/SiteManager.h"
#include "manager/Category.h"
#include "manager/GeneralFunctions.h"
#include "manager/ListColors.h"
#include "manager/LocalFileNames.h"
#include "manager/RecordFiles.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QFileInfo>
#include <algorithm>
#include <filesystem>

namespace kalvo {

namespace {

// Period of the backstop timer that frees released forms.
constexpr int kFreeInterval = 100;    // ms between FreeReleasedForms
// One countdown step of a pending retry; RetryCountdown counts these steps.
constexpr int kRetryInterval = 1000;  // ms between countdown steps of a pending retry
// After this many start-overs, a changed file is handled as an ordinary error.
constexpr int kMaxStartOvers = 2;     // start-overs of one download per run when its file changed

}  // namespace

// --- TDownloadForms ------------------------------------------------------------

TDownloadForms::TDownloadForms(std::unique_ptr<TDownloader> downloader) : Downloader(std::move(downloader)) {}

TDownloadForms::~TDownloadForms()
{
    // The windows go first, then the combiner is detached, and the job goes last.
    Contain("destructor TDownloadForms.Destroy;", [&] {
        FileInfoForm.reset();
        DownloadForm.reset();
        CompleteForm.reset();
        // A combiner still copying reports to nobody any more.
        if (Combine)
            Combine->Detach();
        Downloader.reset();
    });
}

TDownloadForms* TDownloadFormsList::Add(std::unique_ptr<TDownloadForms> forms)
{
    // The list owns the forms; the returned pointer stays valid until TakeReleased or TakeAll
    // hands them out.
    items_.push_back(std::move(forms));
    return items_.back().get();
}

TDownloadForms* TDownloadFormsList::GetDownloadForms(const TDownloader* downloader) const
{
    // A linear search by job pointer; null when no forms hold that job, as after they have been
    // taken out.
    for (const auto& forms : items_)
        if (forms->Downloader.get() == downloader)
            return forms.get();
    return nullptr;
}

TDownloadForms* TDownloadFormsList::FormsOfRecord(const TLocalDownloadInfo* record) const
{
    // Found through the job's record; forms without a job are passed over.
    for (const auto& forms : items_)
        if (forms->Downloader && forms->Downloader->DownloadInfo == record)
            return forms.get();
    return nullptr;
}

std::vector<std::unique_ptr<TDownloadForms>> TDownloadFormsList::TakeReleased()
{
    std::vector<std::unique_ptr<TDownloadForms>> released;
    // Released forms are moved out and erased, and the rest keep their order; the caller destroys
    // what it gets, outside this loop.
    for (auto it = items_.begin(); it != items_.end();) {
        if ((*it)->CanFree) {
            released.push_back(std::move(*it));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

std::vector<std::unique_ptr<TDownloadForms>> TDownloadFormsList::TakeAll()
{
    // The list is left empty before any forms are destroyed, so lookups made during destruction
    // find nothing.
    return std::exchange(items_, {});
}

// --- TDownloadSystem: creation and loading ---------------------------------------

TDownloadSystem::TDownloadSystem(TJobWindows& windows, TAfterDownloads& afterDownloads)
    : windows_(windows), afterDownloads_(afterDownloads)
{
    Contain("constructor TDownloadSystem.Create(VDT : TVirtualDrawTree);", [&] {
        // The timer frees released forms even when no FreeSoon call was posted.
        freeTimer_.setInterval(kFreeInterval);
        QObject::connect(&freeTimer_, &QTimer::timeout, &context_, [this] { FreeReleasedForms(); });
        freeTimer_.start();
        // Each loaded record is owned by kept_ and listed in records_.
        for (auto& record : LoadDownloadRecords(PartialDownloadsDirectory())) {
            records_.Add(record.get());
            kept_.push_back(std::move(record));
        }
    });
}

TDownloadSystem::~TDownloadSystem()
{
    Contain("destructor TDownloadSystem.Destroy;", [&] {
        freeTimer_.stop();
        // Emptied first, so no count or lookup over running jobs sees a job that is being
        // destroyed.
        downloaders_.clear();
        // Jobs go before the records they refer to. A job taken out of the
        // list is released, so nothing it reports while it goes is heard.
        for (auto& forms : formsList_.TakeAll())
            forms.reset();
        // The retry timer of every owned record is stopped and queued for deletion.
        for (const auto& record : kept_)
            DestroyRetryTimer(record.get());
    });
}

TLocalDownloadInfo* TDownloadSystem::RecordOf(const TDownloader* job)
{
    // Every job made here gets a TLocalDownloadInfo as its DownloadInfo, which this cast relies
    // on.
    return static_cast<TLocalDownloadInfo*>(job->DownloadInfo);
}

int32_t TDownloadSystem::MaxSimultaneousDownloads() const
{
    // A held queue reports a limit of 0; no count of running jobs is below it, so every new job is
    // queued.
    return queueHeld_ ? 0 : ReadSetting(setting::MaxSimultaneousDownloads);
}

bool TDownloadSystem::Joining(const TDownloader* job) const
{
    const TDownloadForms* forms = formsList_.GetDownloadForms(job);
    // A job is joining exactly while its forms hold a combiner, which OnAllPartsDone sets.
    return forms && forms->Combine;
}

TDownloadState TDownloadSystem::StateOf(const TDownloader* job) const
{
    return DownloadStateOf(*RecordOf(job), job, Joining(job));
}

bool TDownloadSystem::Released(const TDownloader* job) const
{
    const TDownloadForms* forms = formsList_.GetDownloadForms(job);
    // A job without forms, or whose forms are marked free, counts as released, and the
    // ConnectEvents handlers drop its reports.
    return !forms || forms->CanFree;
}

bool TDownloadSystem::UpdateRow(TLocalDownloadInfo* ldi)
{
    bool hadRow = false;
    Contain("function TDownloadSystem.UpdateRow(ldi : TLocalDownloadInfo) : boolean;", [&] {
        // Without a RowUpdater no row changes and false comes back.
        if (RowUpdater)
            hadRow = RowUpdater(ldi);
    });
    return hadRow;
}

// --- Adding and starting ---------------------------------------------------------

TLocalDownloadInfo* TDownloadSystem::AddDownload(std::unique_ptr<TLocalDownloadInfo> record)
{
    TLocalDownloadInfo* added = record.get();
    if (!added)
        return nullptr;
    // The record is owned before the start, so it stays whether the start throws or the job is
    // queued.
    kept_.push_back(std::move(record));
    AddDownload(added);
    return added;
}

void TDownloadSystem::AddDownload(TLocalDownloadInfo* record)
{
    Contain("procedure TDownloadSystem.AddDownload(ldi : TLocalDownloadInfo; Mirrors : TStrings; DoNotSearchForMirrors "
            ": boolean);",
            [&] {
                // Two jobs on one record would write the same part files.
                if (AssociatedDownloader(record))
                    return;
                // A record without an address cannot be fetched; the throw ends the add before any
                // job exists.
                if (!record->Url)
                    throw std::runtime_error("the record has no address");
                if (record->TempFileName.empty())
                    record->TempFileName = GetTempFileName(PartialDownloadsDirectory());
                // Without a stem the part files would land in the working folder.
                if (record->TempFileName.empty())
                    throw std::runtime_error("no temporary file name in the partial-downloads folder");
                // Nothing is fetched for a file that could not be stored.
                if (const std::string problem = FolderProblem(record->LocalFileName); !problem.empty()) {
                    // NotStarted lists the record with the error icon and the reason as its
                    // status.
                    NotStarted(record, TextCannotWriteTo + " " + FolderOf(record->LocalFileName) + ": " + problem);
                    return;
                }
                // Two processes on one record would write the same part files.
                if (!record->Lock()) {
                    NotStarted(record, TextDownloadedElsewhere);
                    return;
                }
                // Counted before the new job is listed, so this compares the running jobs alone
                // with the limit; e.g. a limit of 3 with 3 running gives false.
                const bool startNow = NumberOfDownloading() < MaxSimultaneousDownloads();
                ChooseLocalFileName(record);
                // A job that will be queued opens no connection: the queue makes
                // a new job when the record's turn comes. One whose file name is
                // still to be chosen asks the server for the size the dialog shows.
                const bool work = startNow || record->LocalFileName.empty();
                // The job is made in either case and goes through TryToStartDownload, which
                // decides again with the new job counted.
                auto created = std::make_unique<TDownloader>(record, ReadSetting(setting::SplitParts),
                                                             ReadSetting(setting::TryLocalMirrorlist),
                                                             ReadSetting(setting::SearchMirrors), startNow, work);
                TDownloader* job = created.get();
                // Listed before its events are connected and before any start, so from here it
                // counts as running.
                downloaders_.push_back(job);
                ConnectEvents(job);
                TDownloadForms* forms = formsList_.Add(std::make_unique<TDownloadForms>(std::move(created)));
                if (record->LocalFileName.empty()) {
                    // Its first connection is on the way while the user chooses.
                    record->SaveLater();
                    // When a dialog is made, the start waits for it and nothing more happens here.
                    forms->FileInfoForm = windows_.CreateSaveDialog(*job);
                    if (forms->FileInfoForm) {
                        forms->FileInfoForm->ShowSizeText(StatusContactingHost);
                        return;
                    }
                    // Without a save dialog the download folder is the place.
                    record->LocalFileName =
                        DefaultFolderFileName(*record, [this](const std::string& p) { return records_.FileInUse(p); });
                }
                TryToStartDownload(job);
            });
}

// Shows why the record was not started; its files stay as they are.
void TDownloadSystem::NotStarted(TLocalDownloadInfo* record, const std::string& reason)
{
    // The record is listed but not saved here; its row shows the reason and the error icon.
    record->SetStatus(reason);
    record->ImageIndex = ImageError;
    ListRecord(record);
    UpdateRow(record);
}

void TDownloadSystem::ChooseLocalFileName(TLocalDownloadInfo* record)
{
    // A name already chosen is kept.
    if (!record->LocalFileName.empty())
        return;
    const ClaimedByRecord claimed = [this](const std::string& path) { return records_.FileInUse(path); };
    record->LocalFileName = AutomaticFileName(*record, claimed);
    // A name left empty here makes AddDownload open the save dialog; if the setting turns that
    // dialog off, the default folder name is taken now.
    if (record->LocalFileName.empty() && !ReadSetting(setting::ShowSaveDialog))
        record->LocalFileName = DefaultFolderFileName(*record, claimed);
}

void TDownloadSystem::TryToStartDownload(TDownloader* job)
{
    Contain("procedure TDownloadSystem.TryToStartDownload(Downloader : TDownloader);", [&] {
        TLocalDownloadInfo* record = RecordOf(job);
        ListRecord(record);
        // Queue saves the record as queued: saving it here first would put a
        // download that never starts on disk as downloading, and cost a flush.
        if (MaxSimultaneousDownloads() < NumberOfDownloading()) {
            Queue(job);
            return;
        }
        // The first save of a new record is written at once (SaveLater).
        record->SaveLater();
        // The system has decided to start it: the job must not pause itself
        // as one created while the limit was reached would.
        job->StartNow = true;
        job->StartDownload();
    });
}

void TDownloadSystem::ListRecord(TLocalDownloadInfo* record)
{
    if (std::find(records_.begin(), records_.end(), record) == records_.end())
        records_.Add(record);
}

void TDownloadSystem::Queue(TDownloader* job)
{
    TLocalDownloadInfo* record = RecordOf(job);
    // The queued job is never used again: a new one is made when the queue
    // reaches the record. Released first, it reports nothing more.
    AllowFree(job);
    job->Pause();
    // Saved as queued at once, so DownloadNextInQueue can find it by this status.
    record->SetStatus(StatusQueued);
    record->ImageIndex = ImageQueued;
    record->SaveToFile();
    UpdateRow(record);
}

void TDownloadSystem::DownloadNextInQueue()
{
    Contain("procedure TDownloadSystem.DownloadNextInQueue;", [&] {
        // Walks the records in list order and reads the running count afresh for each, since each
        // AddDownload may add a job; with one free place, only the first queued record is added.
        for (int i = 0; i < records_.Count(); ++i) {
            TLocalDownloadInfo* record = records_.Get(i);
            if (record->Status() == StatusQueued && NumberOfDownloading() < MaxSimultaneousDownloads())
                AddDownload(record);
        }
    });
}

int TDownloadSystem::NumberOfDownloading() const
{
    int count = 0;
    Contain("function TDownloadSystem.NumberOfDownloading : integer;", [&] {
        // Joining jobs do not count, so a download whose parts are being joined gives its place to
        // a queued one.
        for (const TDownloader* job : downloaders_)
            if (StateOf(job) != TDownloadState::Joining)
                ++count;
    });
    return count;
}

TDownloader* TDownloadSystem::AssociatedDownloader(const TLocalDownloadInfo* record) const
{
    // The first job on the record; AddDownload keeps to one job per record.
    for (TDownloader* job : downloaders_)
        if (job->DownloadInfo == record)
            return job;
    return nullptr;
}

void TDownloadSystem::RemoveDownloader(const TDownloader* job)
{
    const auto it = std::find(downloaders_.begin(), downloaders_.end(), job);
    if (it != downloaders_.end())
        downloaders_.erase(it);
}

// --- Queries ------------------------------------------------------------------------

void TDownloadSystem::CheckForTimeOuts()
{
    Contain("procedure TDownloadSystem.CheckForTimeOuts;", [&] {
        // One tick value serves every job in this pass.
        const uint32_t tick = GetTickCount();
        // A copy, since a time-out check may report and change downloaders_.
        const std::vector<TDownloader*> jobs = downloaders_;
        for (TDownloader* job : jobs)
            if (StateOf(job) != TDownloadState::Failed)
                job->CheckSlotsForTimeOut(tick);
    });
}

bool TDownloadSystem::FileNameInUse(const std::string& name) const
{
    // Names of done records do not count; only unfinished records claim their file name.
    return std::any_of(records_.begin(), records_.end(), [&](const TLocalDownloadInfo* record) {
        return record->Status() != StatusDone && record->LocalFileName == name;
    });
}

int64_t TDownloadSystem::BytesDownloaded(const std::string& tempFileName) const
{
    // Outside any ListPartFilesOnce hold, every call reads the part files directly.
    if (partListingHolds_ == 0)
        return kalvo::BytesDownloaded(tempFileName);
    const std::string folder = FolderOf(tempFileName);
    auto listing = partBytes_.find(folder);
    // The first request for a folder lists it once and keeps the bytes per stem in partBytes_;
    // later requests for stems in that folder read the map.
    if (listing == partBytes_.end())
        listing = partBytes_.emplace(folder, BytesDownloadedByStem(folder)).first;
    const auto found = listing->second.find(tempFileName);
    // A stem with no part files in the listing has 0 bytes.
    return found == listing->second.end() ? 0 : found->second;
}

std::shared_ptr<void> TDownloadSystem::ListPartFilesOnce() const
{
    // Holds nest: a sort that holds one and an UpdateRow inside it that holds another count 2, and
    // the cache lives until both are gone.
    ++partListingHolds_;
    // The shared pointer points at nothing; only its deleter matters, and it runs when the last
    // copy goes.
    return std::shared_ptr<void>(nullptr, [this](void*) {
        if (--partListingHolds_ == 0)
            partBytes_.clear();
    });
}

TLDIList TDownloadSystem::DownloadingRecords() const
{
    // Every job in downloaders_, joining ones included, in list order.
    TLDIList list;
    for (const TDownloader* job : downloaders_)
        list.Add(RecordOf(job));
    return list;
}

std::optional<TJobFigures> TDownloadSystem::JobFigures(const TLocalDownloadInfo& ldi) const
{
    const TDownloader* job = AssociatedDownloader(&ldi);
    if (!job)
        return std::nullopt;
    return TJobFigures{job->TransferCount(), job->TimeLeft(), job->TransferRate()};
}

TDownloadSnapshot TDownloadSystem::Snapshot(const TLocalDownloadInfo& record) const
{
    const TDownloader* job = AssociatedDownloader(&record);
    // A job counts as joining only while it exists and holds a combiner.
    return MakeDownloadSnapshot(record, job, job && Joining(job));
}

TDownloadState TDownloadSystem::State(const TLocalDownloadInfo& record) const
{
    const TDownloader* job = AssociatedDownloader(&record);
    return DownloadStateOf(record, job, job && Joining(job));
}

bool TDownloadSystem::PauseDownload(const TLocalDownloadInfo* record)
{
    TDownloader* job = AssociatedDownloader(record);
    // A joining job's part files are being moved into the final file and
    // cannot be taken up again halfway.
    if (!job || Joining(job))
        return false;
    // The record and its row are updated when the job reports the pause, in OnPause, not here.
    job->Pause();
    return true;
}

bool TDownloadSystem::RetryNow(TLocalDownloadInfo* record)
{
    TDownloader* job = AssociatedDownloader(record);
    // Only a job with a pending retry timer can be retried early; otherwise false comes back.
    if (!job || !record->RetryTimer)
        return false;
    Contain("procedure TDownloadSystem.RetryNow", [&] {
        // The countdown stops before the restart, so OnRetryTimer cannot restart the job a second
        // time.
        DestroyRetryTimer(record);
        job->RestartDownload();
        UpdateRow(record);
    });
    return true;
}

void TDownloadSystem::FileUnderCategory(const TLDIList& records, TCategory* category)
{
    // Each record is filed, saved and refreshed on its own.
    for (TLocalDownloadInfo* record : records)
        Contain("procedure TDownloadSystem.FileUnderCategory", [&] {
            record->Category = category;
            record->SaveToFile();
            UpdateRow(record);
        });
}

// --- Windows of a job -----------------------------------------------------------------

void TDownloadSystem::ShowDownloadForm(TDownloader* job)
{
    Contain("procedure TDownloadSystem.ShowDownloadForm(Downloader : TDownloader);", [&] {
        TDownloadForms* forms = formsList_.GetDownloadForms(job);
        if (!forms)
            return;
        // The progress window is made on first show and kept in the forms.
        if (!forms->DownloadForm)
            forms->DownloadForm = windows_.CreateProgressWindow(*job);
        if (forms->DownloadForm)
            forms->DownloadForm->ShowInFront();
    });
}

void TDownloadSystem::HideDownloadForm(TDownloader* job)
{
    Contain("procedure TDownloadSystem.HideDownloadForm(Downloader : TDownloader);", [&] {
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job); forms && forms->DownloadForm)
            forms->DownloadForm->Hide();
    });
}

void TDownloadSystem::AllowFree(TDownloadForms* forms)
{
    Contain("procedure TDownloadSystem.AllowFree(DownloadForms : TDownloadForms);", [&] {
        if (!forms)
            return;
        // From here on Released is true for the job, so its later reports are dropped; it also
        // leaves downloaders_ and the running count.
        forms->CanFree = true;
        RemoveDownloader(forms->Downloader.get());
        FreeSoon();
    });
}

// The job's sockets, timers and windows go in the next turn of the event loop
// (not inside the job's own report), not at the next tick of the free timer.
void TDownloadSystem::FreeSoon()
{
    if (freePosted_)
        return;
    // At most one call is posted at a time; the flag is cleared when that call runs, before the
    // freeing.
    freePosted_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            freePosted_ = false;
            FreeReleasedForms();
        },
        Qt::QueuedConnection);
}

void TDownloadSystem::AllowFree(TDownloader* job)
{
    AllowFree(formsList_.GetDownloadForms(job));
}

void TDownloadSystem::FreeReleasedForms()
{
    Contain("procedure TDownloadSystem.FreeReleasedForms(Sender : TObject);", [&] {
        // The forms are taken out of the list before they are destroyed.
        for (auto& forms : formsList_.TakeReleased())
            forms.reset();
        // A deleted record is destroyed only once no forms refer to it through their job.
        std::erase_if(released_, [this](const auto& record) { return !formsList_.FormsOfRecord(record.get()); });
    });
}

void TDownloadSystem::CloseAndFree(TDownloader* job)
{
    TDownloadForms* forms = formsList_.GetDownloadForms(job);
    if (!forms)
        return;
    // The progress window is closed before the forms are marked free.
    if (forms->DownloadForm)
        forms->DownloadForm->Close();
    AllowFree(forms);
}

// --- Deleting records -----------------------------------------------------------------

void TDownloadSystem::RemoveFromStringGrid(TDownloader* job)
{
    Contain("procedure TDownloadSystem.RemoveFromStringGrid(Downloader : TDownloader);",
            [&] { DeleteItems({RecordOf(job)}); });
}

void TDownloadSystem::DeleteItems(const std::vector<TLocalDownloadInfo*>& records)
{
    Contain("procedure TForm_Main.DeleteItems(lstLDI : TLDIList; DeleteWarning : boolean);", [&] {
        std::vector<TDownloader*> jobs;
        for (TLocalDownloadInfo* record : records) {
            // A record with a job is only unlisted now, and its row goes; its files are deleted
            // when the job's abort reaches OnAbort, which calls back in here after taking the job
            // out of downloaders_.
            if (TDownloader* job = AssociatedDownloader(record)) {
                jobs.push_back(job);
                records_.Remove(record);
                UpdateRow(record);
            } else {
                DeleteRecord(record);
            }
        }
        // The aborts come only after every record has been handled.
        for (TDownloader* job : jobs)
            job->Abort();
    });
}

void TDownloadSystem::DeleteRecord(TLocalDownloadInfo* record)
{
    // The retry timer goes first, so it cannot fire for a record being deleted.
    DestroyRetryTimer(record);
    record->DeleteDatFile();
    record->DeletePartFiles();
    records_.Remove(record);
    // Once unlisted, the record is rejected by BelongsInView, so its row is removed.
    UpdateRow(record);
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& r) { return r.get() == record; });
    // A record not owned by kept_ is only unlisted here.
    if (kept == kept_.end())
        return;
    // A job or a window may still refer to the record: it goes after them.
    released_.push_back(std::move(*kept));
    kept_.erase(kept);
}

// --- Job events --------------------------------------------------------------------

void TDownloadSystem::ConnectEvents(TDownloader* job)
{
    // Every report of a released job is ignored.
    auto handler = [this]<class... Args>(void (TDownloadSystem::*handle)(TDownloader*, Args...)) {
        // Wraps a member handler so that it runs only while the job is not released; e.g. once
        // AllowFree has marked a job's forms free, its OnUpdate reports are dropped.
        return [this, handle](TDownloader* j, Args... args) {
            if (!Released(j))
                (this->*handle)(j, args...);
        };
    };
    job->OnFileSizeRequestDone = handler(&TDownloadSystem::OnFileSizeRequestDone);
    job->OnAuthenticationRequired = handler(&TDownloadSystem::OnAuthenticationRequired);
    job->OnStartDownload = handler(&TDownloadSystem::OnStartDownload);
    job->OnDownloadError = handler(&TDownloadSystem::OnDownloadError);
    job->OnUpdate = handler(&TDownloadSystem::OnUpdate);
    job->OnAllPartsDone = handler(&TDownloadSystem::OnAllPartsDone);
    job->OnPingedMirror = handler(&TDownloadSystem::OnPingedMirror);
    // Speed reports carry no job, so they are recorded even from released jobs.
    job->OnSlotSpeed = [this](const std::string& host, int64_t speed) { OnSlotSpeed(host, speed); };
    job->OnAbort = handler(&TDownloadSystem::OnAbort);
    job->OnPause = handler(&TDownloadSystem::OnPause);
    job->OnResume = handler(&TDownloadSystem::OnResume);
    job->OnSlotChange = handler(&TDownloadSystem::OnSlotChange);
    job->OnSlotDelete = handler(&TDownloadSystem::OnSlotDelete);
    // Warnings are passed on with the record, without the released test.
    job->OnWarning = [this](TDownloader* j, const std::string& text) {
        if (OnWarning)
            OnWarning(RecordOf(j), text);
    };
}

void TDownloadSystem::OnFileSizeRequestDone(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnFileSizeRequestDone(Downloader : TDownloader);", [&] {
        TLocalDownloadInfo* record = RecordOf(job);
        TakeServerFileName(*job, *record);
        // A restart learns the size and the name again from the server.
        record->SaveLater();
        // While open, the save dialog shows the size just learned.
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job); forms && forms->FileInfoForm)
            forms->FileInfoForm->ShowSizeText(BytesToPresentableString(record->FileSize));
    });
}

// A download whose name the user did not choose takes the name its server
// gives, made safe and unique in the same folder.
void TDownloadSystem::TakeServerFileName(const TDownloader& job, TLocalDownloadInfo& record)
{
    // This happens only once per record: the flag is cleared before anything else, even when no
    // name results.
    if (!record.NameFromServer)
        return;
    record.NameFromServer = false;
    const std::string name = ServerFileName(job.SuggestedFileName);
    // An empty server name, or a record with no file name yet, leaves the name as it is.
    if (name.empty() || record.LocalFileName.empty())
        return;
    const std::string unique =
        MakeUniqueFileName(FolderOf(record.LocalFileName) + "/" + name, [this, &record](const std::string& path) {
            return path != record.LocalFileName && records_.FileInUse(path);
        });
    // An empty result keeps the old name.
    if (!unique.empty())
        record.LocalFileName = unique;
}

void TDownloadSystem::OnStartDownload(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnStartDownload(Downloader : TDownloader);", [&] {
        RecordOf(job)->SaveLater();
        // The progress window opens on start only when the setting asks for it.
        if (ReadSetting(setting::ShowDownloadWindow))
            ShowDownloadForm(job);
    });
}

void TDownloadSystem::OnUpdate(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnUpdate(Downloader : TDownloader);", [&] {
        // The progress window is refreshed only while visible, the row always.
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job);
            forms && forms->DownloadForm && forms->DownloadForm->Visible())
            forms->DownloadForm->Refresh();
        UpdateRow(RecordOf(job));
    });
}

void TDownloadSystem::OnResume(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnResume(Downloader : TDownloader);", [&] {
        // Unlike OnUpdate, this refreshes the window even while it is hidden.
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job); forms && forms->DownloadForm)
            forms->DownloadForm->Refresh();
        UpdateRow(RecordOf(job));
    });
}

void TDownloadSystem::OnSlotChange(TDownloader* job, TPartDownloadSlot* slot)
{
    Contain("procedure TDownloadSystem.OnSlotChange(Downloader : TDownloader; Slot : TPartDownloadSlot);", [&] {
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job); forms && forms->DownloadForm)
            forms->DownloadForm->RefreshSlot(slot);
    });
}

void TDownloadSystem::OnSlotDelete(TDownloader* job, TPartDownloadSlot* slot)
{
    Contain("procedure TDownloadSystem.OnSlotDelete(Downloader : TDownloader; Slot : TPartDownloadSlot);", [&] {
        // Slots are removed only from a visible window.
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job);
            forms && forms->DownloadForm && forms->DownloadForm->Visible())
            forms->DownloadForm->RemoveSlot(slot);
    });
}

void TDownloadSystem::OnPingedMirror(TDownloader* job, TFileMirror* mirror, int index)
{
    // The ping time is recorded under the server key of the mirror's URL.
    Contain("procedure TDownloadSystem.OnPingedMirror(Downloader : TDownloader; FileMirror : TFileMirror; Index : "
            "integer);",
            [&] { ServerStats().AddPing(ServerKey(mirror->Url), mirror->PingTime); });
}

void TDownloadSystem::OnSlotSpeed(const std::string& host, int64_t speed)
{
    // Speeds above INT32_MAX are clamped to it before being stored as 32-bit values.
    Contain("procedure TDownloadSystem.OnSlotSpeed(Host : string; Speed : integer);",
            [&] { ServerStats().AddSpeed(host, int32_t(std::min<int64_t>(speed, INT32_MAX))); });
}

void TDownloadSystem::OnAuthenticationRequired(TDownloader* job, TPartDownloadSlot* slot)
{
    Contain("procedure TDownloadSystem.OnAuthenticationRequired(Downloader : TDownloader; Slot : TPartDownloadSlot);",
            [&] { windows_.ShowAuthentication(*this, *job, *slot); });
}

void TDownloadSystem::SlotAuthenticated(TDownloader* job, TPartDownloadSlot* slot)
{
    Contain("procedure TDownloadSystem.SlotAuthenticated(Downloader : TDownloader; Slot : TPartDownloadSlot);", [&] {
        // The slot is marked as having tried credentials, then started again.
        slot->AuthTried = true;
        slot->Start(nullptr);
    });
}

void TDownloadSystem::AbortSlotAuthenticated(TDownloader* job, TPartDownloadSlot* slot)
{
    Contain("procedure TDownloadSystem.AbortSlotAuthenticated(Downloader : TDownloader; Slot : TPartDownloadSlot);",
            [&] {
                slot->AuthTried = true;
                // A refused login ends the slot with a login-failed error.
                slot->SetErrorState(TFileMirrorError::fmeLoginFailed);
            });
}

bool TDownloadSystem::JobAlive(const TDownloader* job) const
{
    // Alive means the job still has forms that are not marked free; an answer for any other job is
    // dropped.
    const TDownloadForms* forms = formsList_.GetDownloadForms(job);
    return forms && !forms->CanFree;
}

void TDownloadSystem::AnswerAuthentication(TDownloader* job, const TUrl& site, const std::string& realm,
                                           const std::string& user, const std::string& password)
{
    Contain("procedure TForm_Auth.Button_OKClick(Sender: TObject)", [&] {
        if (!JobAlive(job))
            return;
        // The credentials are stored for the site and realm before each slot waiting on them is
        // restarted with them.
        SiteManager().SetCredentials(site, realm, user, password);
        // NextWaitingSlot is asked until it gives null, and each slot taken is restarted.
        while (TPartDownloadSlot* waiting = SiteManager().NextWaitingSlot(site, realm)) {
            if (waiting->Mirror) {
                waiting->Mirror->Url.User = user;
                waiting->Mirror->Url.Password = password;
            }
            SlotAuthenticated(job, waiting);
        }
    });
}

void TDownloadSystem::RefuseAuthentication(TDownloader* job, const TUrl& site, const std::string& realm)
{
    Contain("procedure TForm_Auth.Button_CancelClick(Sender: TObject)", [&] {
        if (!JobAlive(job))
            return;
        while (TPartDownloadSlot* waiting = SiteManager().NextWaitingSlot(site, realm)) {
            // The refusal stops at the first waiting slot of another realm.
            if (waiting->Realm != realm)
                break;
            AbortSlotAuthenticated(job, waiting);
        }
    });
}

// --- Pausing and aborting ---------------------------------------------------------------

void TDownloadSystem::OnPause(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnPause(Downloader : TDownloader);", [&] {
        TLocalDownloadInfo* record = RecordOf(job);
        DestroyRetryTimer(record);
        RemoveDownloader(job);
        // After the retry timer stops and the job leaves the count, the progress window closes,
        // and the forms are freed unless the save dialog is still showing.
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job)) {
            if (forms->DownloadForm)
                forms->DownloadForm->Close();
            if (!(forms->FileInfoForm && forms->FileInfoForm->Visible()))
                AllowFree(forms);
        }
        // A scheduled record keeps its status, so DoOnSchedulerTime starts it again; any other
        // becomes paused.
        if (record->Status() != StatusScheduled) {
            record->SetStatus(StatusPaused);
            record->ImageIndex = ImagePaused;
        }
        record->SaveToFile();
        UpdateRow(record);
        // The paused job's place goes to the next queued record.
        DownloadNextInQueue();
    });
}

void TDownloadSystem::OnAbort(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnAbort(Downloader : TDownloader);", [&] {
        // Taken out of downloaders_ before RemoveFromStringGrid, so DeleteItems finds no job on
        // the record and deletes it along with its files.
        DestroyRetryTimer(RecordOf(job));
        RemoveDownloader(job);
        RemoveFromStringGrid(job);
        CloseAndFree(job);
        DownloadNextInQueue();
    });
}

// --- Errors and retries ---------------------------------------------------------------

void TDownloadSystem::OnDownloadError(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnDownloadError(Downloader : TDownloader);", [&] {
        TLocalDownloadInfo* record = RecordOf(job);
        // An error on a scheduled record is ignored, since the scheduler's pause has already set
        // its state.
        if (record->Status() == StatusScheduled)
            return;
        // The part files hold another version of the file: they go, and the
        // download starts over (a few times at most, should a server keep
        // changing what it says about the file).
        if (job->FileChanged && record->StartOvers < kMaxStartOvers) {
            // With kMaxStartOvers at 2, a third changed-file error is handled as an ordinary
            // error.
            ++record->StartOvers;
            DestroyRetryTimer(record);
            RemoveDownloader(job);
            CloseAndFree(job);
            StartOver(record);
            return;
        }
        TDownloadForms* forms = formsList_.GetDownloadForms(job);
        // A visible save dialog shows the error in the colour of the record's icon.
        if (forms && forms->FileInfoForm && forms->FileInfoForm->Visible())
            forms->FileInfoForm->ShowError(job->LastError, ImageIndexToColor(record->ImageIndex));
        // Only with a visible progress window is the record set to couldn't-connect with the error
        // icon; the window shows the status the record had before.
        if (forms && forms->DownloadForm && forms->DownloadForm->Visible()) {
            forms->DownloadForm->SetCaption(job->LastError + ": " + NameOf(record->LocalFileName));
            forms->DownloadForm->ShowStatus(record->Status(), ImageIndexToColor(record->ImageIndex));
            record->SetStatus(StatusCouldntConnect);
            record->ImageIndex = ImageError;
        }
        record->SaveToFile();
        UpdateRow(record);
        // A refusal that retrying cannot mend (403, a refused certificate) ends here.
        if (!job->PermanentFailure && ReadSetting(setting::RetryTimes) > job->RestartCount) {
            if (!record->RetryTimer) {
                StartRetryTimer(record);
                UpdateRow(record);
            }
            return;
        }
        // Given up: the record keeps its error status and waits for the user.
        RemoveDownloader(job);
        CloseAndFree(job);
        // false: the download ended without success.
        if (OnDownloadEnded)
            OnDownloadEnded(record, false);
        DownloadNextInQueue();
        // When the last running job ends, the after-downloads actions run.
        if (downloaders_.empty())
            OnAllDownloadsComplete();
    });
}

void TDownloadSystem::StartOver(TLocalDownloadInfo* record)
{
    // The parts go before the record forgets their size and validators, so
    // no start finds old bytes that nothing would check any more.
    record->DeletePartFiles();
    // Size, part count and validators are reset and saved before the new add, so the server is
    // asked afresh.
    record->FileSize = 0;
    record->NumOfParts = -1;
    record->Validators.clear();
    record->SaveToFile();
    // AddDownload refuses a record that still has a job, which is why callers take the old job out
    // of downloaders_ first.
    AddDownload(record);
}

void TDownloadSystem::StartRetryTimer(TLocalDownloadInfo* record)
{
    // Parented to context_; DestroyRetryTimer deletes it later.
    auto* timer = new QTimer(&context_);
    timer->setInterval(kRetryInterval);
    record->RetryTimer = timer;
    // The countdown is in seconds, one step per tick; e.g. RetryDelay 30 and a server's RetryAfter
    // 120 give 120.
    record->RetryCountdown = ReadSetting(setting::RetryDelay);
    // A server that asked for a pause (Retry-After) gets at least that.
    if (const TDownloader* job = AssociatedDownloader(record); job && job->RetryAfter > record->RetryCountdown)
        record->RetryCountdown = int32_t(job->RetryAfter);
    // The timer belongs to the record: one still in the save dialog is not
    // listed in Records, so it could not be found there by its timer.
    QObject::connect(timer, &QTimer::timeout, &context_, [this, record] { OnRetryTimer(record); });
    timer->start();
}

void TDownloadSystem::DestroyRetryTimer(TLocalDownloadInfo* record)
{
    if (!record->RetryTimer)
        return;
    record->RetryTimer->stop();
    // The timer may be the one whose handler is running.
    record->RetryTimer->deleteLater();
    // Cleared, so RetryTimer also serves as the retry-pending flag that FillNode and the snapshot
    // read.
    record->RetryTimer = nullptr;
}

void TDownloadSystem::OnRetryTimer(TLocalDownloadInfo* record)
{
    Contain("procedure TDownloadSystem.OnRetryTimer(Sender : TObject);", [&] {
        // One step per tick: a countdown of 3 shows (2), then (1), and on the third tick the job
        // restarts.
        record->RetryCountdown -= 1;
        TDownloadForms* forms = formsList_.GetDownloadForms(AssociatedDownloader(record));
        TProgressWindow* window = forms ? forms->DownloadForm.get() : nullptr;
        if (record->RetryCountdown <= 0) {
            DestroyRetryTimer(record);
            // The job is looked up again at 0, because the record may have lost its job during the
            // countdown.
            if (TDownloader* job = AssociatedDownloader(record))
                job->RestartDownload();
            if (window)
                window->ShowStatus(StatusContactingHost, ImageIndexToColor(record->ImageIndex));
        } else if (window) {
            window->ShowStatus(record->Status() + " (" + std::to_string(record->RetryCountdown) + ")",
                               ImageIndexToColor(record->ImageIndex));
        }
        // FillNode shows the new countdown in the row.
        UpdateRow(record);
    });
}

// --- Completion ---------------------------------------------------------------------------

void TDownloadSystem::OnAllPartsDone(TDownloader* job)
{
    Contain("procedure TDownloadSystem.OnAllPartsDone(Downloader : TDownloader);", [&] {
        TLocalDownloadInfo* record = RecordOf(job);
        // The job's update timer is stopped, so no progress reports arrive during the join.
        job->UpdateTimer.stop();
        if (TDownloadForms* forms = formsList_.GetDownloadForms(job); forms && forms->DownloadForm)
            forms->DownloadForm->Close();
        bool joinChangesNothing = false;
        // Without a local file name no combiner is made, and the job does not count as joining.
        if (!record->LocalFileName.empty()) {
            record->SetStatus(StatusCombiningFiles);
            // The done icon is set as the join starts, so the record already leaves the status
            // root's view.
            record->ImageIndex = ImageDone;
            auto* combine = new TCombineParts(record, nullptr);
            // The combiner's result goes to OnFilesCombined with the job; joinedByLink is read
            // from the combiner when it reports.
            combine->procOnFilesCombined = [this, job, combine](bool success) {
                OnFilesCombined(job, success, combine->JoinedByLink());
            };
            combine->UpdateRow = [this, record] { UpdateRow(record); };
            combine->OnMessage = [this](const std::string& text) { windows_.ShowMessage(text); };
            if (TDownloadForms* forms = formsList_.GetDownloadForms(job))
                forms->Combine = combine;
            joinChangesNothing = combine->JoinedByLink();
        }
        // A join that moves or removes parts must find "Combining files" on
        // disk after a crash; a join by a second name leaves every part where
        // it was, so the record's last save stands until "Done".
        if (!joinChangesNothing)
            record->SaveToFile();
        UpdateRow(record);
        DownloadNextInQueue();
    });
}

void TDownloadSystem::OnFilesCombined(TDownloader* job, bool success, bool joinedByLink)
{
    Contain("procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader);", [&] {
        // A job freed during the join gets no completion work.
        if (Released(job))
            return;
        TLocalDownloadInfo* record = RecordOf(job);
        if (!success) {
            // The combiner left the reason in the record and every byte on
            // disk; the download waits for the user like one given up.
            RemoveDownloader(job);
            AllowFree(job);
            record->SaveToFile();
            UpdateRow(record);
            if (OnDownloadEnded)
                OnDownloadEnded(record, false);
            if (downloaders_.empty())
                OnAllDownloadsComplete();
            return;
        }
        // A size the server never gave (-1) is taken from the finished file.
        if (record->FileSize == -1)
            record->FileSize = int64_t(QFileInfo(QString::fromStdString(record->LocalFileName)).size());
        record->SetStatus(StatusDone);
        record->ImageIndex = ImageDone;
        RemoveDownloader(job);
        UpdateRow(record);
        TDownloadForms* forms = formsList_.GetDownloadForms(job);
        // At most one completion dialog per job, and only for a file with a name; the category's
        // setting takes precedence over the global one.
        if (forms && !forms->CompleteForm && !record->LocalFileName.empty()) {
            const bool show =
                record->Category ? record->Category->ShowCompleteDialog() : ReadSetting(setting::ShowCompletedDialog);
            if (show)
                forms->CompleteForm = windows_.CreateCompleteDialog(*job);
            if (forms->CompleteForm)
                forms->CompleteForm->ShowOnScreen();
        }
        // Without a completion dialog the forms are freed now; with one, they stay for the time
        // being.
        if (forms && !forms->CompleteForm)
            AllowFree(forms);
        if (OnDownloadEnded)
            OnDownloadEnded(record, true);
        // When finished downloads are to be removed, and keepFinished_ is not set, the record is
        // deleted with its record and part files; otherwise a join by link is completed by
        // FinishJoinByLink, and the record is saved unflushed when that gives false or the join
        // was not by link.
        if (!keepFinished_ && ReadSetting(setting::RemoveSuccessfulDownloadFromList))
            DeleteRecord(record);
        else if (!joinedByLink || !FinishJoinByLink(*record))
            record->SaveUnflushed();  // after "Combining files", a restart completes the join and reaches "Done"
        if (downloaders_.empty())
            OnAllDownloadsComplete();
    });
}

void TDownloadSystem::OnAllDownloadsComplete()
{
    Contain("procedure TDownloadSystem.OnAllDownloadsComplete;", [&] {
        // The dial-up disconnect needs both settings; then power-off is checked before program
        // exit, and only one of them runs.
        if (ReadSetting(setting::ConnectUsingDialUp) && ReadSetting(setting::DisconnectAfterDownload))
            afterDownloads_.Disconnect();
        if (afterDownloads_.ShutdownAfterDownloading())
            afterDownloads_.PowerOff();
        else if (ReadSetting(setting::AutoCloseAfterDownloads))
            afterDownloads_.ExitProgram();
    });
}

// --- Scheduler ------------------------------------------------------------------------------

void TDownloadSystem::DoOnSchedulerTime()
{
    Contain("procedure TForm_Main.DoOnSchedulerTime(Sender: TObject)", [&] {
        // Each scheduled record goes through AddDownload, which starts or queues it according to
        // the limit.
        for (int i = 0; i < records_.Count(); ++i)
            if (TLocalDownloadInfo* record = records_.Get(i); record->Status() == StatusScheduled)
                AddDownload(record);
    });
}

void TDownloadSystem::DoOnSchedulerTimeOut()
{
    Contain("procedure TForm_Main.DoOnSchedulerTimeOut(Sender: TObject)", [&] {
        // A copy, since a pause may take jobs out of downloaders_.
        const std::vector<TDownloader*> running = downloaders_;
        for (TDownloader* job : running) {
            TLocalDownloadInfo* record = RecordOf(job);
            job->Pause();
            // Set to scheduled after the pause, so the record ends as scheduled, and OnPause and
            // OnDownloadError leave that status alone.
            record->SetStatus(StatusScheduled);
            record->ImageIndex = ImageScheduled;
            record->SaveToFile();
            UpdateRow(record);
        }
    });
}

}  // namespace kalvo
