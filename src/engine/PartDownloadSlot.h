// Part download slots: one byte range of a download with its part file, the
// mirror it is fetched from, a status text for the user and at most one part
// downloader doing the work; and the download job's collection of slots.
#pragma once

#include "engine/FileMirror.h"
#include "engine/PartDownloader.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TPartDownloadSlot {
public:
    using TSlotChange = std::function<void(TPartDownloadSlot* slot, TPartDownloaderState state)>;

    TPartDownloadSlot();
    ~TPartDownloadSlot();
    TPartDownloadSlot(const TPartDownloadSlot&) = delete;
    TPartDownloadSlot& operator=(const TPartDownloadSlot&) = delete;

    int64_t StartByte = 0;
    int64_t EndByte = 0;            // inclusive; 0 while unknown
    QDateTime StartTime;            // time (UTC) of the last Start
    int64_t BytesAtStart = 0;       // bytes in the part file at the last Start
    int64_t AverageSpeed = 0;       // bytes per second of the last completed run
    TFileMirror* Mirror = nullptr;  // not owned
    std::string FileName;
    std::string Status;          // translated status text; "Idle" initially
    int64_t RemoteFileSize = 0;  // file size reported to this slot's part downloader
    TSlotChange OnChange;
    int64_t BytesDone = 0;  // completed bytes while no part downloader is attached
    std::string Realm;
    std::unique_ptr<TPartDownloader> PartDownloader;
    bool AuthTried = false;
    bool HadError = false;
    // Split off a running range: the range before it never runs on into it.
    bool SplitOff = false;
    // Handed to each part downloader the slot starts (TPartDownloader::ValidatorFor).
    std::function<std::string(const TUrl& url)> ValidatorFor;
    // Handed to each part downloader the slot starts (TPartDownloader::Referrer).
    std::string Referrer;

    // Only while the slot has no part downloader.
    void SetPartDownloaderStartByte(int64_t startb);
    // Moves the range end of the slot and of its running part downloader.
    void SetPartDownloaderEndByte(int64_t endb);
    void SetMirror(TFileMirror* mirror) { Mirror = mirror; }
    // Starts or restarts the slot's work; null keeps the current mirror.
    void Start(TFileMirror* mirror = nullptr);
    void Pause();
    void Abort();
    // Marks the current run as failed by a login problem.
    void SetErrorState(TFileMirrorError errorState);
    void OnPartdownloaderChange(TPartDownloader* part, TPartDownloaderState state);
    // Cuts the part file back to the range length (nothing while the end is unknown).
    void ResizePartFile();
    // Completed bytes of the range.
    int64_t GetBytesDone() const;

private:
    std::unique_ptr<TPartDownloader> NewPartDownloader(const std::string& url) const;
    void PartDone(const TPartDownloader& part);
};

class TPartDownloadSlots {
public:
    TPartDownloadSlots() = default;
    ~TPartDownloadSlots();
    TPartDownloadSlots(const TPartDownloadSlots&) = delete;
    TPartDownloadSlots& operator=(const TPartDownloadSlots&) = delete;

    // Live slots; index 0 is the slot that started the job.
    std::vector<std::unique_ptr<TPartDownloadSlot>> Slots;
    // Slots removed by DeleteSlot, kept alive until the collection is destroyed.
    std::vector<std::unique_ptr<TPartDownloadSlot>> DeletedSlots;

    TPartDownloadSlot* NewSlot();
    // A new slot at `index` (clamped), before the slot there now.
    TPartDownloadSlot* InsertSlot(int index);
    void DeleteSlot(int index);
    // Destroys the part downloader of the first live slot that holds it.
    void RemovePartDownloader(TPartDownloader* partDownloader);
    // Null when the index is out of range.
    TPartDownloadSlot* GetSlot(int index) const;
    int Count() const { return int(Slots.size()); }
    void AbortAll();
    void PauseAll();
    // True when every live slot that has a part downloader has it in `state`.
    bool AllInState(TPartDownloaderState state) const;
    bool AllIdle() const { return AllInState(pdsIdle); }
    bool AllPaused() const { return AllInState(pdsPaused); }
    int NumberOfSlotsUsingFileMirror(const TFileMirror* fileMirror) const;
};

}  // namespace kalvo
