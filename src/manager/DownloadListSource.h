// What the download list needs of the download system: the records, the
// running jobs' figures, the bytes already in part files and the snapshot
// of a download that every front end draws. The download system implements
// it; the list model reads through it only.
#pragma once

#include "manager/DownloadSnapshot.h"
#include "manager/LocalDownloadInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalvo {

// The figures of a running job that a row shows.
struct TJobFigures {
    int64_t TransferCount = 0;  // bytes received so far
    std::string TimeLeft;       // the job's time-left text
    std::string TransferRate;   // the job's rate text
};

class TDownloadListSource {
public:
    virtual ~TDownloadListSource() = default;
    // Every record of the system, in list order.
    virtual const TLDIList& Records() const = 0;
    // The records of the running jobs, in the order of the job list.
    virtual TLDIList DownloadingRecords() const = 0;
    // The figures of the record's running job; none when it has no job.
    virtual std::optional<TJobFigures> JobFigures(const TLocalDownloadInfo& ldi) const = 0;
    // The bytes in the part files of a record's stem.
    virtual int64_t BytesDownloaded(const std::string& TempFileName) const = 0;
    // While the returned object lives, BytesDownloaded may answer from one
    // listing of the part files' folder: filling or sorting a view of many
    // records then lists the folder once, not once per record.
    virtual std::shared_ptr<void> ListPartFilesOnce() const { return nullptr; }
    // What a front end shows of a record: its state, bytes, rate and connections.
    virtual TDownloadSnapshot Snapshot(const TLocalDownloadInfo& ldi) const = 0;
};

}  // namespace kalvo
