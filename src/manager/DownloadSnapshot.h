// A read-only picture of one download at one moment, for front ends: the
// command-line progress, the progress window, the tray icons and the list
// draw from it instead of reaching into the job, its slots and their part
// downloaders, and instead of guessing the state from status texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo {

class TDownloader;
class TLocalDownloadInfo;

// Where a download is in its life.
enum class TDownloadState {
    Queued,       // waiting for room among the simultaneous downloads
    Scheduled,    // waiting for the scheduler's window
    Connecting,   // a job runs and no data arrives yet
    Downloading,  // data arrives
    Paused,       // no job runs it; the bytes on disk are kept
    Joining,      // the part files are being joined into the final file
    Done,         // the final file is complete
    Failed,       // the last attempt failed; RetryPending tells whether another follows
};

// One connection (range) of a running job.
struct TConnectionSnapshot {
    int64_t StartByte = 0;   // first byte of the range
    int64_t EndByte = 0;     // last byte, inclusive; 0 while not known
    int64_t BytesDone = 0;   // bytes of the range on disk
    std::string Status;      // the connection's status text
    std::string Host;        // the mirror's host
    bool Connected = false;  // open and working for the job
};

struct TDownloadSnapshot {
    TDownloadState State = TDownloadState::Paused;
    std::string StatusText;                        // the record's status text, as shown to the user
    int64_t BytesDone = 0;                         // bytes on disk (or received by the running job)
    int64_t Size = 0;                              // 0: not known yet; -1: the server gives none
    std::string RateText;                          // the job's rate in kB per second, or "N/A"
    std::string TimeLeftText;                      // "HH:MM:SS", or "N/A"
    double BytesPerSecond = 0;                     // the running job's rate; 0 without a job
    int64_t SecondsLeft = -1;                      // the running job's time left; -1 when not known
    bool RetryPending = false;                     // a failed download waits for its automatic restart
    int32_t RetryCountdown = 0;                    // seconds until that restart
    std::vector<TConnectionSnapshot> Connections;  // empty without a running job

    // Connections that are open and working for the job.
    int ConnectionsInUse() const;
    // A job runs for the download (connecting, downloading or joining).
    bool Active() const;
};

// The state of `record`, whose running job is `job` (or none); `joining` is
// true while the job's part files are being joined.
TDownloadState DownloadStateOf(const TLocalDownloadInfo& record, const TDownloader* job, bool joining);
// Connecting, downloading or joining.
bool IsActive(TDownloadState state);

// The picture of `record` and its running job (or none). Without a job the
// bytes are those of the part files on disk (the file size once done).
TDownloadSnapshot MakeDownloadSnapshot(const TLocalDownloadInfo& record, const TDownloader* job, bool joining);

}  // namespace kalvo
