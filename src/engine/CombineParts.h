// Joining the part files of a finished download into its final file. The copy
// runs in a short-lived worker thread (a single small part, which only needs
// a second name or moving into place, is joined on the main thread); everything that touches
// the record, the owner or the user runs on the main thread, handed over
// synchronously.
#pragma once

#include "engine/DownloadRecord.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kalvo {

// One combine. Created on the main thread, it starts at once and frees itself
// (deleteLater) once its thread has ended and OnTerminateProc has run.
//
// The parts are the files TmpFileName + "." + b, where b is the position of
// the part's first byte in the final file; each part is appended in order and
// deleted as soon as it is safely in the final file. Before anything is
// touched, the chain of parts is checked to cover exactly RemoteFSize bytes:
// a missing part or a wrong total changes no file. A failure part-way (a full
// disk, an unreadable part) cuts the final file back to the last whole part,
// so every byte stays either in the final file or in a part file left on
// disk; a later combine of the same record continues from there.
class TCombineParts : public QThread {
public:
    // Size of one buffered copy step (where the kernel cannot copy by itself).
    static constexpr int64_t kBufferSize = 65536;
    // A single part up to this size is moved into place on the main thread, without a worker.
    static constexpr int64_t kMainThreadJoinLimit = int64_t(4) << 20;

    // Completion report, on the main thread. `success` is true only when the
    // final file holds exactly the expected bytes; otherwise the record's
    // Status holds the reason and its ImageIndex is ImageError.
    using TFilesCombinedProc = std::function<void(bool success)>;

    // Copies LocalFileName, TempFileName and FileSize from the record (on the
    // calling, main thread) and starts the worker. The record must stay alive
    // until procOnFilesCombined has run, or until Detach.
    TCombineParts(TDownloadRecord* downloadInfo, TFilesCombinedProc procOnFilesCombined);
    ~TCombineParts() override;

    // Events, each called on the main thread and only when set. They may be
    // assigned right after construction: no event fires before the main
    // thread's event loop runs again.
    TFilesCombinedProc procOnFilesCombined;
    // The record's Status changed; the owner refreshes its row.
    std::function<void()> UpdateRow;
    // A message for the user, already in the user's language, e.g.
    // "Couldn't open" + " " + a file name.
    std::function<void(const std::string& text)> OnMessage;

    // The record this combine reports to; null after Detach.
    TDownloadRecord* DownloadInfo;

    // The owner no longer cares about this combine (e.g. the record is being
    // destroyed): neither the record nor any event is touched from now on.
    // The copy itself runs to its end and leaves the files consistent.
    void Detach();

    // Copies of the record's values, taken at construction.
    const std::string LclFileName;  // the final file
    const std::string TmpFileName;  // stem of the part files
    int64_t RemoteFSize;            // size the final file must reach; -1: the size of the single part
    const std::string Checksum;     // the joined file must have it; empty: not checked

    // The single small part was given the final file's name as a second name
    // (on the main thread, at construction): no part was moved or removed, so
    // the owner need not save "Combining files" before the join. Once the
    // record says "Done" on disk, the owner removes the part's own name; until
    // then a restart finds the join done (FirstPartIsFinalFile).
    bool JoinedByLink() const { return linked_; }

    // Results, valid on the main thread once the worker has ended (and inside
    // the hand-overs).
    int64_t Total() const { return total_; }
    bool Succeeded() const { return succeeded_; }
    // Why the combine failed, in the user's language; empty on success.
    const std::string& FailureText() const { return failureText_; }

    // Combines not yet freed, in the whole process.
    static int LiveCount() { return liveCount_.load(); }

protected:
    void run() override { Execute(); }

private:
    void Execute();
    // Worker-side steps; a failure throws with the text for the user.
    void Combine();
    // A joined file without the expected checksum is renamed and the combine fails.
    void Verify();
    int64_t StartPosition() const;
    void CheckParts(int64_t start) const;
    int64_t PartSize(int64_t pos) const;
    int OpenFinalFile(int64_t start, int64_t& pos);
    void AppendPart(int finalFile, int64_t pos, int64_t size);
    void AddProgress(int64_t bytes);
    void Fail(const std::string& text, bool tellUser);

    bool JoinsByRename() const;
    bool LinkIntoPlace() const;
    void OnMainThread(const std::function<void()>& fn);
    void UpdateInfo();
    void ShowMessage(const std::string& text);
    void OnTerminateProc();

    int64_t total_ = 0;
    int lastPercent_ = -1;    // worker side: the percentage last handed over
    bool kernelCopy_ = true;  // worker side: copy_file_range still worth trying
    bool succeeded_ = false;
    bool linked_ = false;
    std::string failureText_;
    static std::atomic<int> liveCount_;
};

}  // namespace kalvo
