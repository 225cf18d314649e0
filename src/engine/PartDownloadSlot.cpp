/*
 * Implements the slot side of a ranged download. A slot holds one byte range and picks an FTP or
 * HTTP part downloader by its mirror's protocol. It hands that downloader the range, file name and
 * settings. It turns the downloader's state reports into its own status text, byte counts and
 * mirror error state, then passes each report on through OnChange. Most methods run their body
 * inside Contain under a handler name. The slot collection owns its slots; DeleteSlot moves a slot
 * to DeletedSlots, so pointers to it stay usable until the collection is destroyed.
 */
#include "engine/PartDownloadSlot.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "engine/SiteManager.h"
#include "engine/TransferSpeed.h"

#include <QFile>

#include <algorithm>

namespace kalvo {

// ---------------------------------------------------------------- TPartDownloadSlot

TPartDownloadSlot::TPartDownloadSlot() : Status(StatusIdle) {}

TPartDownloadSlot::~TPartDownloadSlot()
{
    // A slot waiting for credentials must not be answered once it is gone.
    SiteManager().RemoveWaitingSlot(this);
}

void TPartDownloadSlot::SetPartDownloaderStartByte(int64_t startb)
{
    // Once a part downloader exists, the call is ignored: that downloader was built with its start
    // byte, which also went into its part file name.
    if (!PartDownloader)
        StartByte = startb;
}

void TPartDownloadSlot::SetPartDownloaderEndByte(int64_t endb)
{
    // Both ends move, so a running range can be shortened or extended; the downloader compares its
    // own EndByte with each new chunk of data.
    EndByte = endb;
    if (PartDownloader)
        PartDownloader->EndByte = endb;
}

std::unique_ptr<TPartDownloader> TPartDownloadSlot::NewPartDownloader(const std::string& url) const
{
    // Any protocol other than ftp, http or https gives null, and Start then returns without
    // changing Status.
    if (Mirror->Url.Protocol == "ftp")
        return std::make_unique<TFTPPartDownloader>(url, FileName, StartByte, EndByte, false);
    if (Mirror->Url.Protocol == "http" || Mirror->Url.Protocol == "https")
        return std::make_unique<THTTPPartDownloader>(url, FileName, StartByte, EndByte, false);
    return nullptr;
}

void TPartDownloadSlot::Start(TFileMirror* mirror)
{
    Contain("procedure TPartDownloadSlot.Start(Mirror: TFileMirror)", [&] {
        if (mirror != nullptr)
            Mirror = mirror;
        if (Mirror == nullptr)
            return;
        const std::string url = ComposeUrl(Mirror->Url);
        // A restart reuses the existing downloader and points it at the current mirror's URL and
        // range. Only a new downloader's FileName is copied back, because it may have added the
        // start byte: "parts/file" at start 4096 becomes "parts/file.4096", while "file.iso" stays
        // as it is.
        if (PartDownloader) {
            PartDownloader->Url = std::make_unique<TUrl>(url);
            PartDownloader->FileName = FileName;
            PartDownloader->StartByte = StartByte;
            PartDownloader->EndByte = EndByte;
        } else {
            PartDownloader = NewPartDownloader(url);
            if (!PartDownloader)
                return;
            FileName = PartDownloader->FileName;
        }
        TPartDownloader& part = *PartDownloader;
        part.AuthTried = AuthTried;
        part.State = pdsConnecting;
        part.Settings = ReadPartSettings();
        part.ValidatorFor = ValidatorFor;
        part.Referrer = Referrer;
        Status = StatusContactingHost;
        // The handler is set before Get, so every report that Get's request later posts from the
        // event loop reaches this slot.
        part.OnChange = [this](TPartDownloader* p, TPartDownloaderState s) { OnPartdownloaderChange(p, s); };
        // Get reports nothing before it returns: every report comes from the event loop.
        part.Get();
        // This is read after Get: the HTTP Get sets BytesDone to the size of the part file on
        // disk. PartDone subtracts this value, so AverageSpeed counts only this run's bytes.
        BytesDone = BytesAtStart = part.BytesDone;
        AverageSpeed = 0;
        StartTime = QDateTime::currentDateTimeUtc();
    });
}

void TPartDownloadSlot::Pause()
{
    Contain("procedure TPartDownloadSlot.Pause", [&] {
        if (PartDownloader)
            PartDownloader->Pause();
    });
}

void TPartDownloadSlot::Abort()
{
    Contain("procedure TPartDownloadSlot.Abort", [&] {
        // A live downloader removes its own part file; without one the slot deletes the file
        // itself.
        if (PartDownloader)
            PartDownloader->Abort();
        else if (!FileName.empty())
            QFile::remove(QString::fromStdString(FileName));
    });
}

void TPartDownloadSlot::SetErrorState(TFileMirrorError errorState)
{
    Contain("procedure TPartDownloadSlot.SetErrorState(ErrorState: TFileMirrorError)", [&] {
        if (Mirror != nullptr)
            Mirror->ErrorState = errorState;
        if (!PartDownloader)
            return;
        // Drives the same pdsError branch that a real failure takes, so HadError, Status, the
        // mirror's PermanentError and the OnChange report all follow.
        TPartDownloader* part = PartDownloader.get();
        part->ErrorText = StatusCouldntLogin;
        part->State = pdsError;
        part->ErrorKind = errorState;
        part->AuthTried = true;
        OnPartdownloaderChange(part, pdsError);
    });
}

void TPartDownloadSlot::PartDone(const TPartDownloader& part)
{
    // An inclusive range holds EndByte - StartByte + 1 bytes; with no range
    // end the part file holds what the connection delivered.
    BytesDone = EndByte > 0 ? EndByte - StartByte + 1 : part.BytesDone;
    // Milliseconds, so that a range shorter than a second has a speed too.
    const int64_t milliseconds = StartTime.isValid() ? StartTime.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    // A run that ends within the same millisecond keeps the previous AverageSpeed instead of
    // dividing by zero. Example: range 1000..1999 gives BytesDone 1000.
    if (milliseconds > 0)
        AverageSpeed = RatePerSecond(BytesDone - BytesAtStart, milliseconds);
    Status = StatusDone;
}

void TPartDownloadSlot::OnPartdownloaderChange(TPartDownloader* part, TPartDownloaderState state)
{
    // The state to pass on is read from the part downloader inside the guarded block, before
    // OnChange runs. If that block fails, ok is false and nothing is reported.
    TPartDownloaderState report = state;
    bool ok = Contain("procedure TPartDownloadSlot.OnPartdownloaderChange(Part: TPartDownloader; "
                      "State: TPartDownloaderState)",
                      [&] {
                          switch (state) {
                          case pdsConnecting: Status = StatusContactingHost; break;
                          case pdsConnected: Status = StatusGettingFileInfo; break;
                          case pdsAuthRequired: Realm = part->Realm; break;
                          case pdsGotFileSize:
                              RemoteFileSize = part->RemoteFileSize;
                              // The last byte of the file: a never-split range then
                              // ends exactly at the file's end, so a restart of it
                              // completes and its byte count reaches the file size.
                              if (EndByte == 0 && RemoteFileSize > 0)
                                  EndByte = RemoteFileSize - 1;
                              break;
                          case pdsDownloading: Status = StatusDownloading; break;
                          case pdsDone: PartDone(*part); break;
                          case pdsError:
                              HadError = true;
                              // The mirror takes the failure kind and whether it is lasting. For
                              // example, an HTTP 404 gives fmeFileNotFound with PermanentError
                              // true.
                              if (Mirror != nullptr) {
                                  Mirror->ErrorState = part->ErrorKind;
                                  Mirror->PermanentError = part->Permanent;
                              }
                              Status = part->ErrorText;
                              part->AuthTried = false;
                              break;
                          default: break;
                          }
                          report = part->State;
                      });
    // The job may destroy or replace the part downloader during the report:
    // nothing of it is touched afterwards.
    if (ok && OnChange)
        Contain("TPartDownloadSlot.OnChange", [&] { OnChange(this, report); });
}

void TPartDownloadSlot::ResizePartFile()
{
    Contain("procedure TPartDownloadSlot.ResizePartFile", [&] {
        // Nothing happens while the downloader's range end is still unknown (0).
        if (!PartDownloader || PartDownloader->EndByte == 0)
            return;
        // The range is inclusive: StartByte 100 and EndByte 199 give 100 bytes. A 150-byte file is
        // cut to 100 bytes; a shorter file, or an end before the start, is left alone.
        const int64_t length = EndByte - StartByte + 1;
        QFile file(QString::fromStdString(PartDownloader->FileName));
        if (length >= 0 && file.size() > length && !file.resize(length))
            ReportError("procedure TPartDownloadSlot.ResizePartFile", file.errorString().toStdString());
    });
}

int64_t TPartDownloadSlot::GetBytesDone() const
{
    if (!PartDownloader)
        return BytesDone;
    if (EndByte == 0)
        return PartDownloader->BytesDone;
    // Data can overrun the range before the downloader stops, so the count is capped. Example:
    // range 0..999 with 1200 bytes received gives 1000.
    return std::min(PartDownloader->BytesDone, EndByte - StartByte + 1);
}

// ---------------------------------------------------------------- TPartDownloadSlots

TPartDownloadSlots::~TPartDownloadSlots() = default;

TPartDownloadSlot* TPartDownloadSlots::NewSlot()
{
    // Slots are held by unique_ptr, so a returned pointer survives the vector growing.
    Slots.push_back(std::make_unique<TPartDownloadSlot>());
    return Slots.back().get();
}

TPartDownloadSlot* TPartDownloadSlots::InsertSlot(int index)
{
    // A negative index inserts at the front, and an index past Count() appends.
    const auto at = Slots.begin() + std::clamp(index, 0, Count());
    return Slots.insert(at, std::make_unique<TPartDownloadSlot>())->get();
}

void TPartDownloadSlots::DeleteSlot(int index)
{
    Contain("procedure TPartDownloadSlots.DeleteSlot(Index: integer)", [&] {
        if (index < 0 || index >= Count())
            return;
        // The slot is moved before the erase. Its destructor, which unregisters it from the site
        // manager, runs only when the collection is destroyed.
        DeletedSlots.push_back(std::move(Slots[size_t(index)]));
        Slots.erase(Slots.begin() + index);
    });
}

void TPartDownloadSlots::RemovePartDownloader(TPartDownloader* partDownloader)
{
    Contain("procedure TPartDownloadSlots.RemovePartDownloader(PartDownloader: TPartDownloader)", [&] {
        if (partDownloader == nullptr)
            return;
        // Only the first slot that holds the downloader loses it. A pointer that no slot holds
        // changes nothing.
        for (const auto& slot : Slots) {
            if (slot->PartDownloader.get() == partDownloader) {
                slot->PartDownloader.reset();
                return;
            }
        }
    });
}

TPartDownloadSlot* TPartDownloadSlots::GetSlot(int index) const
{
    return index >= 0 && index < Count() ? Slots[size_t(index)].get() : nullptr;
}

// Each slot's Abort runs inside its own Contain, so a failure in one slot does not skip the slots
// after it.
void TPartDownloadSlots::AbortAll()
{
    for (int i = 0; i < Count(); ++i)
        Slots[size_t(i)]->Abort();
}

void TPartDownloadSlots::PauseAll()
{
    for (int i = 0; i < Count(); ++i)
        Slots[size_t(i)]->Pause();
}

bool TPartDownloadSlots::AllInState(TPartDownloaderState state) const
{
    // A slot without a part downloader counts as being in any state. An empty collection therefore
    // gives true, and AllIdle is true when there are no slots.
    return std::all_of(Slots.begin(), Slots.end(), [state](const auto& slot) {
        return !slot->PartDownloader || slot->PartDownloader->State == state;
    });
}

int TPartDownloadSlots::NumberOfSlotsUsingFileMirror(const TFileMirror* fileMirror) const
{
    // Without this check, slots that have no mirror (a null Mirror) would be counted for a null
    // argument.
    if (fileMirror == nullptr)
        return 0;
    return int(std::count_if(Slots.begin(), Slots.end(),
                             [fileMirror](const auto& slot) { return slot->Mirror == fileMirror; }));
}

}  // namespace kalvo
