// Record saves that may wait. The states of a running download that resume
// does not depend on (a new size, a passing connection state) change several
// times in the first moments of a download; each such change asks for a save
// here, and the record is written once, at most kRecordSaveDelay later,
// unless a save that cannot wait writes it first. Whatever is pending is
// written by FlushAll: at the end of the program and on SIGINT and SIGTERM.
#pragma once

#include <QTimer>

#include <memory>
#include <vector>

namespace kalvo {

class TLocalDownloadInfo;

// Milliseconds a save may wait.
inline constexpr int kRecordSaveDelay = 1000;

class TPendingRecordSaves {
public:
    TPendingRecordSaves() = default;
    TPendingRecordSaves(const TPendingRecordSaves&) = delete;
    TPendingRecordSaves& operator=(const TPendingRecordSaves&) = delete;

    // Saves the record within kRecordSaveDelay; a record already waiting waits no longer.
    void Add(TLocalDownloadInfo* record);
    // The record no longer waits (it was saved, deleted or destroyed).
    void Remove(const TLocalDownloadInfo* record);
    bool Contains(const TLocalDownloadInfo* record) const;
    int Count() const { return int(records_.size()); }
    // Writes every waiting record now.
    void FlushAll();

private:
    std::vector<TLocalDownloadInfo*> records_;
    std::unique_ptr<QTimer> timer_;  // made at the first wait, on the thread of the records
};

// The program's one list of waiting saves.
TPendingRecordSaves& PendingRecordSaves();

}  // namespace kalvo
