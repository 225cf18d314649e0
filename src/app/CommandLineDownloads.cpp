#include "app/CommandLineDownloads.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/PartFiles.h"
#include "manager/DownloadSystem.h"
#include "manager/GeneralFunctions.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/LocalFileNames.h"
#include "platform/Settings.h"

#include <cstdio>

namespace kalvo {

TCommandLineDownloads::TCommandLineDownloads(const TCommandLineOptions& options, TDownloadSystem& system,
                                             std::unique_ptr<TProgressPrinter> printer)
    : options_(options), system_(system), printer_(std::move(printer)),
      removeDone_(ReadSetting(setting::RemoveSuccessfulDownloadFromList))
{
    // The system would destroy a finished record at once, while this run still
    // watches it; finished records leave the list at the end of the run instead.
    system_.KeepFinishedRecords(true);
    system_.OnWarning = [this](TLocalDownloadInfo* record, const std::string& text) {
        if (printer_)
            printer_->Detach();
        std::fprintf(stderr, "kalvo-dl: warning: %s: %s\n", text.c_str(),
                     record && record->Url ? record->Url->Url.c_str() : "");
        std::fflush(stderr);
    };
    pollTimer_.setInterval(100);
    QObject::connect(&pollTimer_, &QTimer::timeout, [this] { Poll(); });
    // A download that stops being active may be the last one: the run ends
    // in the next turn, not at the next tick of the progress.
    system_.RowUpdater = [this](TLocalDownloadInfo* record) {
        if (!IsActive(system_.State(*record)))
            PollSoon();
        return false;
    };
    // Silent connections are failed once a second, as the desktop program does.
    timeOutTimer_.setInterval(1000);
    QObject::connect(&timeOutTimer_, &QTimer::timeout, [this] { system_.CheckForTimeOuts(); });
}

TCommandLineDownloads::~TCommandLineDownloads()
{
    system_.RowUpdater = nullptr;
}

void TCommandLineDownloads::PollSoon()
{
    if (pollPosted_ || finishing_)
        return;
    pollPosted_ = true;
    QMetaObject::invokeMethod(
        &pollTimer_,
        [this] {
            pollPosted_ = false;
            if (!finishing_)
                Poll();
        },
        Qt::QueuedConnection);
}

bool TCommandLineDownloads::Start()
{
    // Every name is settled before the first download starts, so that the
    // queue sees all of them in command-line order.
    std::vector<std::unique_ptr<TLocalDownloadInfo>> added;
    for (const std::string& url : options_.Urls) {
        if (TLocalDownloadInfo* done = FindComplete(url)) {
            Say(done->LocalFileName + " is already complete");
            entries_.push_back({url, done, {}, true});
            continue;
        }
        TLocalDownloadInfo* record = FindResumable(url);
        if (!record) {
            added.push_back(NewRecord(url));
            if (!added.back())
                return false;
            record = added.back().get();
        }
        if (!options_.Checksum.empty())
            record->Checksum = options_.Checksum;
        if (!options_.Mirrors.empty())
            record->Mirrors = options_.Mirrors;
        entries_.push_back({url, record, {}, false});
    }
    auto next = added.begin();
    for (Entry& entry : entries_) {
        if (entry.finished)
            continue;
        if (next != added.end() && entry.record == next->get())
            system_.AddDownload(std::move(*next++));
        else
            system_.AddDownload(entry.record);
    }
    pollTimer_.start();
    timeOutTimer_.start();
    ShowProgress(true);
    return true;
}

// A record of an earlier run for the same address and final file (or, without
// -o, a final file in the download folder) that is not done.
TLocalDownloadInfo* TCommandLineDownloads::FindResumable(const std::string& url) const
{
    const std::string& localFileName = options_.Output;
    const std::string folder = DefaultDownloadDirectory();
    for (TLocalDownloadInfo* record : system_.Records()) {
        if (!record->Url || record->Url->Url != url || system_.State(*record) == TDownloadState::Done)
            continue;
        const bool sameFile =
            localFileName.empty() ? FolderOf(record->LocalFileName) == folder : record->LocalFileName == localFileName;
        const bool taken =
            std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.record == record; });
        if (sameFile && !taken)
            return record;
    }
    return nullptr;
}

// With -o: a record of an earlier run for the same address and final file that
// is done, its final file there with the recorded size.
TLocalDownloadInfo* TCommandLineDownloads::FindComplete(const std::string& url) const
{
    if (options_.Output.empty())
        return nullptr;
    for (TLocalDownloadInfo* record : system_.Records())
        if (record->Url && record->Url->Url == url && record->LocalFileName == options_.Output &&
            system_.State(*record) == TDownloadState::Done && record->FileSize >= 0 &&
            RegularFileSize(record->LocalFileName) == record->FileSize)
            return record;
    return nullptr;
}

std::unique_ptr<TLocalDownloadInfo> TCommandLineDownloads::NewRecord(const std::string& url) const
{
    auto record = std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>(url), "");
    if (!options_.Output.empty()) {
        record->LocalFileName = options_.Output;
    } else {
        // The address's name (index.html for one without) stands until the server names the file.
        const ClaimedByRecord claimed = [this](const std::string& path) { return system_.Records().FileInUse(path); };
        record->LocalFileName = record->Url->FileName.empty()
                                    ? MakeUniqueFileName(DefaultDownloadDirectory() + "/index.html", claimed)
                                    : DefaultFolderFileName(*record, claimed);
        record->NameFromServer = true;
    }
    const std::string folder = FolderOf(record->LocalFileName);
    const std::string problem = record->LocalFileName.empty() ? "no file name" : FolderProblem(record->LocalFileName);
    if (!problem.empty()) {
        std::fprintf(stderr, "kalvo-dl: cannot write to the folder %s for %s: %s\n", folder.c_str(), url.c_str(),
                     problem.c_str());
        return nullptr;
    }
    return record;
}

void TCommandLineDownloads::Interrupt()
{
    if (finishing_ || interrupted_)
        return;
    interrupted_ = true;
    // A paused job makes room in the queue: nothing may start any more.
    system_.HoldQueue(true);
    // A job that is joining its parts is let finish.
    for (Entry& entry : entries_)
        system_.PauseDownload(entry.record);
    Poll();
}

void TCommandLineDownloads::Poll()
{
    if (interrupted_) {
        ShowProgress(false);
        if (std::any_of(entries_.begin(), entries_.end(),
                        [this](const Entry& entry) { return StateOf(entry) == TDownloadState::Joining; }))
            return;
        // Joins that were let finish may have completed every download.
        if (AllDone())
            Say("interrupted, but every download is complete");
        Finish(AllDone() ? ExitDone : ExitInterrupted);
        return;
    }
    for (Entry& entry : entries_)
        if (!entry.finished)
            Check(entry);
    ShowProgress(false);
    if (std::all_of(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.finished; }))
        Finish(AllDone() ? ExitDone : ExitFailed);
}

bool TCommandLineDownloads::AllDone() const
{
    return std::all_of(entries_.begin(), entries_.end(),
                       [this](const Entry& entry) { return StateOf(entry) == TDownloadState::Done; });
}

// Notes an error once per new error text, and whether the download has ended.
void TCommandLineDownloads::Check(Entry& entry)
{
    const TDownloadState state = StateOf(entry);
    if (state == TDownloadState::Done) {
        entry.finished = true;
        return;
    }
    const std::string& statusText = entry.record->Status();
    const bool failed = state == TDownloadState::Failed;
    // A refusal that retrying cannot mend (a missing file) ends the job in the
    // download system; this only reports.
    if (failed && statusText != entry.reportedError)
        ReportError(entry, statusText);
    if (!failed)
        entry.reportedError.clear();
    const bool waiting = state == TDownloadState::Queued || entry.record->RetryTimer != nullptr;
    if (IsActive(state) || waiting)
        return;
    entry.finished = true;
    // An end that was no error report of the job (a failed join, for one).
    if (entry.reportedError.empty())
        ReportError(entry, statusText);
}

void TCommandLineDownloads::ReportError(Entry& entry, const std::string& text)
{
    entry.reportedError = text;
    if (printer_)
        printer_->Detach();
    std::fprintf(stderr, "kalvo-dl: %s: %s\n", text.c_str(), entry.url.c_str());
    std::fflush(stderr);
}

// A line for the user on standard output, unless the run is quiet.
void TCommandLineDownloads::Say(const std::string& text)
{
    if (options_.Quiet)
        return;
    if (printer_)
        printer_->Detach();
    std::printf("kalvo-dl: %s\n", text.c_str());
    std::fflush(stdout);
}

void TCommandLineDownloads::ShowProgress(bool now)
{
    if (!printer_)
        return;
    std::vector<TProgressLine> lines;
    for (const Entry& entry : entries_)
        lines.push_back(ProgressLineOf(NameOf(entry.record->LocalFileName), system_.Snapshot(*entry.record)));
    now ? printer_->ShowNow(lines) : printer_->Show(lines);
}

TDownloadState TCommandLineDownloads::StateOf(const Entry& entry) const
{
    return system_.State(*entry.record);
}

void TCommandLineDownloads::Finish(int status)
{
    if (finishing_)
        return;
    finishing_ = true;
    pollTimer_.stop();
    timeOutTimer_.stop();
    ShowProgress(true);
    if (removeDone_ && status != ExitInterrupted) {
        std::vector<TLocalDownloadInfo*> done;
        for (const Entry& entry : entries_)
            if (StateOf(entry) == TDownloadState::Done)
                done.push_back(entry.record);
        system_.DeleteItems(done);
    }
    QMetaObject::invokeMethod(
        &pollTimer_,
        [this, status] {
            if (OnFinished)
                OnFinished(status);
        },
        Qt::QueuedConnection);
}

}  // namespace kalvo
