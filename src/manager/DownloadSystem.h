// The one owner of all downloads: it loads the records at start-up, turns a
// record into a running job, keeps the number of simultaneous downloads
// within the limit by queueing, restarts failed jobs after a delay, answers
// every report of a job, has finished jobs combine their parts, and keeps the
// windows of each job, destroying them together with it.
#pragma once

#include "manager/DownloadListSource.h"
#include "manager/DownloadWindows.h"
#include "manager/LocalDownloadInfo.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvo {

// Why a download was not started.
inline const std::string TextDownloadedElsewhere = "Being downloaded by another process";
inline const std::string TextCannotWriteTo = "Cannot write to";

class TCombineParts;
class TDownloader;
class TFileMirror;
class TPartDownloadSlot;
class TUrl;

// The windows of one job, destroyed together with it.
class TDownloadForms {
public:
    explicit TDownloadForms(std::unique_ptr<TDownloader> downloader);
    // Destroys the windows that exist, then the job.
    ~TDownloadForms();
    TDownloadForms(const TDownloadForms&) = delete;
    TDownloadForms& operator=(const TDownloadForms&) = delete;

    std::unique_ptr<TFileInfoWindow> FileInfoForm;
    std::unique_ptr<TProgressWindow> DownloadForm;
    std::unique_ptr<TCompleteWindow> CompleteForm;
    std::unique_ptr<TDownloader> Downloader;
    bool CanFree = false;             // set by AllowFree; the set is destroyed at the next FreeReleasedForms
    QPointer<TCombineParts> Combine;  // the job's running part combiner, which frees itself
};

// Every window set of a job created and not yet freed.
class TDownloadFormsList {
public:
    TDownloadForms* Add(std::unique_ptr<TDownloadForms> forms);
    // The set whose job is `downloader`, or none.
    TDownloadForms* GetDownloadForms(const TDownloader* downloader) const;
    // The set whose job downloads `record`, or none.
    TDownloadForms* FormsOfRecord(const TLocalDownloadInfo* record) const;
    // Takes every set with CanFree out of the list and returns them.
    std::vector<std::unique_ptr<TDownloadForms>> TakeReleased();
    // Takes every set out of the list.
    std::vector<std::unique_ptr<TDownloadForms>> TakeAll();
    int Count() const { return int(items_.size()); }

private:
    std::vector<std::unique_ptr<TDownloadForms>> items_;
};

class TDownloadSystem : public TDownloadListSource {
public:
    // Loads every record file of the partial-downloads folder; starts no job.
    TDownloadSystem(TJobWindows& windows, TAfterDownloads& afterDownloads);
    ~TDownloadSystem() override;
    TDownloadSystem(const TDownloadSystem&) = delete;
    TDownloadSystem& operator=(const TDownloadSystem&) = delete;

    // Every record in the list, in load and add order.
    const TLDIList& Records() const override { return records_; }
    // The records of the jobs in Downloaders, in that order.
    TLDIList DownloadingRecords() const override;
    std::optional<TJobFigures> JobFigures(const TLocalDownloadInfo& ldi) const override;
    // The jobs that count as running or waiting for an automatic restart.
    const std::vector<TDownloader*>& Downloaders() const { return downloaders_; }
    TDownloadFormsList& DownloadFormsList() { return formsList_; }
    // Calls posted with this context are dropped when the system goes.
    QObject* EventContext() { return &context_; }

    // Refreshes, inserts or removes a record's row in the list view; true
    // when it had a row. Set by the list view; unset, no list is shown.
    std::function<bool(TLocalDownloadInfo* ldi)> RowUpdater;
    bool UpdateRow(TLocalDownloadInfo* ldi);
    // Something about a download that its user should know but that does not
    // stop it (a move from https to http). Set by a front end.
    std::function<void(TLocalDownloadInfo* ldi, const std::string& text)> OnWarning;

    // Takes a new record into the system's keeping and starts it; returns it.
    TLocalDownloadInfo* AddDownload(std::unique_ptr<TLocalDownloadInfo> record);
    // Starts a record the system already keeps (a resumed, queued or
    // scheduled download). A record that has a job already is left alone.
    void AddDownload(TLocalDownloadInfo* record);
    // Lists the job's record and starts the job, or queues the record when
    // the limit of simultaneous downloads is exceeded.
    void TryToStartDownload(TDownloader* job);
    // Appends a record the system keeps to Records unless it is there (the
    // save dialog's Schedule lists a download without starting it).
    void ListRecord(TLocalDownloadInfo* record);
    // Starts queued records in list order while there is room.
    void DownloadNextInQueue();
    // Jobs in Downloaders whose record is not combining its files.
    int NumberOfDownloading() const;
    // Asks every job not in error to check its connections for time-outs.
    void CheckForTimeOuts();
    // True when a record that is not done has exactly this local file name.
    bool FileNameInUse(const std::string& name) const;
    // Bytes on disk of the part files of a stem.
    int64_t BytesDownloaded(const std::string& tempFileName) const override;
    std::shared_ptr<void> ListPartFilesOnce() const override;
    TDownloader* AssociatedDownloader(const TLocalDownloadInfo* record) const;
    TDownloadSnapshot Snapshot(const TLocalDownloadInfo& record) const override;
    // The record's state alone: a snapshot also counts the bytes of a record
    // without a job on disk, which reads the folder of its part files.
    TDownloadState State(const TLocalDownloadInfo& record) const;

    // Starts no queued download any more until released (a front end that is
    // ending); the limit of simultaneous downloads counts as 0 meanwhile.
    // Running downloads go on.
    void HoldQueue(bool hold) { queueHeld_ = hold; }
    // Finished downloads stay in the list whatever the setting
    // RemoveSuccessfulDownloadFromList says (a front end that still watches them).
    void KeepFinishedRecords(bool keep) { keepFinished_ = keep; }
    // Pauses the record's running job, which saves the record; a job that is
    // joining its parts is let finish. False when nothing was paused.
    bool PauseDownload(const TLocalDownloadInfo* record);
    // A failed job counting down to its automatic restart restarts now.
    // False when the record has no such job.
    bool RetryNow(TLocalDownloadInfo* record);
    // Starts a download that has no job from its first byte: its part files
    // are deleted and its size, split and validators forgotten.
    void StartOver(TLocalDownloadInfo* record);
    // Files the records under `category` (none: no category), saves each
    // record and refreshes its row.
    void FileUnderCategory(const TLDIList& records, TCategory* category);

    void ShowDownloadForm(TDownloader* job);
    void HideDownloadForm(TDownloader* job);
    // Marks the set for destruction and takes its job out of Downloaders.
    void AllowFree(TDownloadForms* forms);
    void AllowFree(TDownloader* job);
    // Destroys the sets marked by AllowFree (in the turn after AllowFree, and every 100 ms).
    void FreeReleasedForms();
    // Deletes the job's record from the list (see DeleteItems).
    void RemoveFromStringGrid(TDownloader* job);
    // Deletes records from the list without asking: a record with a job is
    // taken out of the list and its job aborted (which completes the
    // removal); any other record loses its record and part files, leaves
    // the list and is destroyed. Finished files are never deleted.
    void DeleteItems(const std::vector<TLocalDownloadInfo*>& records);

    // Answers of the authentication prompt for a waiting connection.
    void SlotAuthenticated(TDownloader* job, TPartDownloadSlot* slot);
    void AbortSlotAuthenticated(TDownloader* job, TPartDownloadSlot* slot);
    // The user's answer for `site` and `realm`: the credentials are stored
    // with the site manager and every connection waiting for them restarts
    // with them. Nothing happens once the job is released.
    void AnswerAuthentication(TDownloader* job, const TUrl& site, const std::string& realm, const std::string& user,
                              const std::string& password);
    // The user refuses: every connection waiting for `site` with this realm
    // fails as a refused login.
    void RefuseAuthentication(TDownloader* job, const TUrl& site, const std::string& realm);
    // Whether the job still has its window set and is not released.
    bool JobAlive(const TDownloader* job) const;

    // A download has ended for good: `done` when its file is complete, else
    // it failed and waits for the user. Set by a front end.
    std::function<void(TLocalDownloadInfo* ldi, bool done)> OnDownloadEnded;

    // The scheduler's window opens: every "Scheduled" record is started.
    void DoOnSchedulerTime();
    // The scheduler's window closes: every running job is paused and its
    // record marked "Scheduled".
    void DoOnSchedulerTimeOut();

    // The part combiner's report that it has ended; `success` false when
    // the final file could not be completed (the record then holds the reason).
    void OnFilesCombined(TDownloader* job, bool success, bool joinedByLink);

private:
    static TLocalDownloadInfo* RecordOf(const TDownloader* job);
    // The limit of simultaneous downloads: the setting, or 0 while the queue is held.
    int32_t MaxSimultaneousDownloads() const;
    bool Joining(const TDownloader* job) const;
    TDownloadState StateOf(const TDownloader* job) const;
    // A job whose window set is released (or gone) is used no further.
    bool Released(const TDownloader* job) const;
    void ConnectEvents(TDownloader* job);
    void RemoveDownloader(const TDownloader* job);
    void ChooseLocalFileName(TLocalDownloadInfo* record);
    void NotStarted(TLocalDownloadInfo* record, const std::string& reason);
    void Queue(TDownloader* job);
    // Closes the job's progress window and marks its set for destruction.
    void CloseAndFree(TDownloader* job);
    void DeleteRecord(TLocalDownloadInfo* record);
    void FreeSoon();

    void OnFileSizeRequestDone(TDownloader* job);
    void TakeServerFileName(const TDownloader& job, TLocalDownloadInfo& record);
    void OnStartDownload(TDownloader* job);
    void OnUpdate(TDownloader* job);
    void OnResume(TDownloader* job);
    void OnSlotChange(TDownloader* job, TPartDownloadSlot* slot);
    void OnSlotDelete(TDownloader* job, TPartDownloadSlot* slot);
    void OnPingedMirror(TDownloader* job, TFileMirror* mirror, int index);
    void OnSlotSpeed(const std::string& host, int64_t speed);
    void OnAuthenticationRequired(TDownloader* job, TPartDownloadSlot* slot);
    void OnPause(TDownloader* job);
    void OnAbort(TDownloader* job);
    void OnDownloadError(TDownloader* job);
    void OnAllPartsDone(TDownloader* job);
    void OnAllDownloadsComplete();

    void StartRetryTimer(TLocalDownloadInfo* record);
    void DestroyRetryTimer(TLocalDownloadInfo* record);
    void OnRetryTimer(TLocalDownloadInfo* record);

    TJobWindows& windows_;
    TAfterDownloads& afterDownloads_;
    // Part-file bytes by stem while a ListPartFilesOnce hold lives, per folder.
    mutable std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> partBytes_;
    mutable int partListingHolds_ = 0;
    QObject context_;  // parent of the retry timers; cancels posted calls with the system
    std::vector<std::unique_ptr<TLocalDownloadInfo>> kept_;  // every record the system keeps
    // Deleted records, destroyed once no job refers to them any more.
    std::vector<std::unique_ptr<TLocalDownloadInfo>> released_;
    TDownloadFormsList formsList_;  // declared after the records: jobs go first
    QTimer freeTimer_;
    TLDIList records_;
    std::vector<TDownloader*> downloaders_;
    bool queueHeld_ = false;
    bool freePosted_ = false;
    bool keepFinished_ = false;
};

}  // namespace kalvo
