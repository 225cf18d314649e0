// The record of one download and its record file (stem + ".dat", INI format,
// section "Options"), plus the non-owning list of records with its filters.
#pragma once

#include "core/AtomicFile.h"
#include "core/FileLock.h"
#include "engine/DownloadRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace kalvo {

class TCategory;
class TCategoryList;

// The program-wide category list that records look their category up in
// (none until the program registers it).
TCategoryList* ProgramCategories();
void SetProgramCategories(TCategoryList* categories);

// The status text stored on disk for a (translated) status: English, with
// passing connection states stored as "Downloading" and errors as "Paused".
// A text that is no status is stored unchanged.
std::string StatusForDisk(const std::string& status);
// The translated status text of an English form; other texts unchanged.
std::string TranslateStatus(const std::string& english);

// The lock file that the records of `folder` share (see SharedLockFileName).
std::string SharedLockFileIn(const std::string& folder);

class TLocalDownloadInfo : public TDownloadRecord {
public:
    // Takes `aUrl` (may be none) and reads the record file of `ATempFileName`
    // (a new stem in the partial-downloads folder when empty). Whatever the
    // file lacks or holds unreadably keeps its default.
    TLocalDownloadInfo(std::unique_ptr<TUrl> aUrl, const std::string& ATempFileName);
    // Writes a save that is still waiting (PendingRecordSaves).
    ~TLocalDownloadInfo() override;

    QTimer* RetryTimer = nullptr;  // not owned: the download system runs it
    int32_t RetryCountdown = 0;
    // Times in this run the download started over because its file changed on the server.
    int32_t StartOvers = 0;
    TCategory* Category = nullptr;  // not owned
    double LastActivity = 0;
    double Created = 0;
    std::string Description;

    std::string DatFileName() const { return TempFileName + ".dat"; }
    // The lock file that the records of a folder share: a record's lock is
    // one byte of it (LockByte), so a download creates no file for its lock.
    std::string SharedLockFileName() const;
    int64_t LockByte() const;
    // The lock file of one record alone, as older versions kept it beside
    // the record; still honoured where one exists.
    std::string LockFileName() const { return TempFileName + ".lock"; }
    // Takes the record's lock for this process (kept until the record is
    // destroyed); false when another process holds it.
    bool Lock();
    // Another process holds the record's lock now.
    bool LockedElsewhere() const;
    // The same, asked of `probe` (the shared lock file, opened once for many
    // records); an older version's lock file is looked at only when
    // `olderLockFile` says one may be beside the record.
    bool LockedElsewhere(const TLockProbe& probe, bool olderLockFile) const;
    // Writes the nine keys of the record file atomically and flushed to the
    // disk, readable by the user only (it holds the address, with any
    // password); other keys stay. False when the file could not be written.
    // A save waiting in PendingRecordSaves is done by this one.
    bool SaveToFile() override;
    // A save that may wait (PendingRecordSaves) because resume does not
    // depend on it: the part files on disk, not the record, tell what was
    // fetched. A record without a record file is written at once: until it
    // has one, its part files belong to no download.
    void SaveLater();
    // Writes the record file without waiting for the disk: for a state that
    // the last flushed state already leads to after a crash of the system
    // ("Done" after "Combining files", whose join a restart completes).
    bool SaveUnflushed();
    // Deletes the record file and an older version's lock file; a waiting save is dropped.
    void DeleteDatFile();
    // Deletes every stem + ".*" file except the record file itself.
    void DeletePartFiles();
    // Sets the status; leaving an active state marks LastActivity.
    void SetStatus(const std::string& value) override;

private:
    void LoadFromFile();
    bool Write(TFlush flush);
    std::unique_ptr<TFileLock> lock_;
};

// An ordered list of records that does not own them.
class TLDIList {
public:
    int Count() const { return int(items_.size()); }
    void Add(TLocalDownloadInfo* info) { items_.push_back(info); }
    // Removes the first occurrence.
    void Remove(TLocalDownloadInfo* info);
    // The record at `index`, or none when the index is out of range.
    TLocalDownloadInfo* Get(int index) const;
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // True when a record's LocalFileName equals the name without regard to case.
    bool FileInUse(const std::string& FileName) const;
    TLDIList FilterByCategory(const TCategory* category) const;
    TLDIList FilterWithCategory() const;
    TLDIList FilterNotDone() const;
    TLDIList FilterByStatus(const std::string& status) const;
    // Done records whose LastActivity is not earlier than `moment`.
    TLDIList FilterDoneSince(double moment) const;
    // The (last) record whose RetryTimer is `timer`.
    TLocalDownloadInfo* FindByRetryTimer(const QTimer* timer) const;

private:
    template <class Pred>
    TLDIList Filter(const char* declaration, Pred pred) const;
    std::vector<TLocalDownloadInfo*> items_;
};

}  // namespace kalvo
