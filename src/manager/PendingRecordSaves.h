// Record saves that may wait. The states of a running download that resume
// does not depend on (a new size, a passing connection state) change several
// times in the first moments of a download; each such change asks for a save
// here, and the record is written once, at most kRecordSaveDelay later,
// unless a save that cannot wait writes it first. Whatever is pending is
// written by FlushAll: at the end of the program and on SIGINT and SIGTERM.
#pragma once

#include <QTimer>

#include <chrono>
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

    // Saves the record kRecordSaveDelay from now; a record already waiting
    // keeps its time. A download that ends sooner has its last state written
    // by the save that cannot wait, and this one is dropped.
    void Add(TLocalDownloadInfo* record);
    // The record no longer waits (it was saved, deleted or destroyed).
    void Remove(const TLocalDownloadInfo* record);
    bool Contains(const TLocalDownloadInfo* record) const;
    int Count() const { return int(records_.size()); }
    // Writes every waiting record now.
    void FlushAll();

private:
    using TClock = std::chrono::steady_clock;
    struct TWaiting {
        TLocalDownloadInfo* record;
        TClock::time_point due;
    };
    // Writes the records that are due and sets the timer for the next one.
    void WriteDue();
    void StartTimer();

    std::vector<TWaiting> records_;  // in the order of their times
    std::unique_ptr<QTimer> timer_;  // made at the first wait, on the thread of the records
};

// The program's one list of waiting saves.
TPendingRecordSaves& PendingRecordSaves();

}  // namespace kalvo
