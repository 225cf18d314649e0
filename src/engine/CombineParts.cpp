#include "engine/CombineParts.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "engine/FileChecksum.h"
#include "engine/PartFiles.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Shell.h"

#include <QMetaObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo {

std::atomic<int> TCombineParts::liveCount_{0};

namespace {

// The largest step of one in-kernel copy, so that progress is shown while a
// big part is copied.
constexpr int64_t kKernelCopyStep = int64_t(8) << 20;

// A failure of the copy: the text for the record (and for the user when
// `tellUser`).
struct TCombineError {
    std::string text;
    bool tellUser;
};

[[noreturn]] void Throw(const std::string& text, bool tellUser = true)
{
    throw TCombineError{text, tellUser};
}

// A file descriptor closed when it goes out of scope.
class TFile {
public:
    explicit TFile(int fd) : fd_(fd) {}
    ~TFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The text for a failed write to `fileName`: a full disk says so.
std::string WriteFailureText(int error, const std::string& fileName)
{
    const bool full = error == ENOSPC || error == EDQUOT;
    return (full ? TextDiskFull : TextCouldntWrite) + " " + fileName;
}

// Errors with which copy_file_range declines a pair of files that an ordinary
// read and write can still copy (other file systems, special files, old kernels).
bool KernelCopyDeclined(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM ||
           error == EBADF;
}

// The percentage shown for `done` of `size` bytes; an empty file counts as
// fully combined, an unknown size as not started.
int Percentage(int64_t done, int64_t size)
{
    if (size <= 0)
        return size == 0 ? 100 : 0;
    return int(std::nearbyint(double(done) / double(size) * 100.0));  // halves to even
}

// The command line that scans `fileName` with the user's virus checker.
std::string VirusCheckCommandLine(const std::string& fileName)
{
    // Inside a quoted argument a quotation mark is written three times.
    std::string quoted;
    for (char c : fileName)
        quoted += c == '"' ? std::string("\"\"\"") : std::string(1, c);
    return ReadSetting(setting::AntivirusExecutablePath) + " " + ReadSetting(setting::AntivirusExecutableParameters) +
           " \"" + quoted + "\"";
}

}  // namespace

TCombineParts::TCombineParts(TDownloadRecord* downloadInfo, TFilesCombinedProc procOnFilesCombined)
    : procOnFilesCombined(std::move(procOnFilesCombined)), DownloadInfo(downloadInfo),
      LclFileName(downloadInfo->LocalFileName), TmpFileName(downloadInfo->TempFileName),
      RemoteFSize(downloadInfo->FileSize), Checksum(downloadInfo->Checksum)
{
    ++liveCount_;
    if (JoinsByRename()) {
        // The final file becomes a second name of the part at once: nothing is
        // moved or removed, so the record need not say "Combining files" first.
        linked_ = LinkIntoPlace();
        // Moving one small part into place costs less than a thread: it runs
        // on the main thread, from its event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Execute();
                OnTerminateProc();
            },
            Qt::QueuedConnection);
        return;
    }
    // finished is emitted on the worker thread; this object lives on the main
    // thread, so the handler runs there, after Execute has returned.
    connect(this, &QThread::finished, this, [this] { OnTerminateProc(); });
    start();
}

// One part of at most kMainThreadJoinLimit bytes holds the whole file and no
// checksum is to be read: the join is a rename (or, across file systems, a
// short copy).
bool TCombineParts::JoinsByRename() const
{
    if (!Checksum.empty() || LclFileName.empty())
        return false;
    const int64_t size = RegularFileSize(PartFileName(TmpFileName, 0));
    return size > 0 && size <= kMainThreadJoinLimit && (RemoteFSize == -1 || size == RemoteFSize);
}

// Gives the single part the final file's name as a second name. A file of
// that name is replaced (it was chosen to be), unless it is the part already
// (a join cut short before its record said "Done"). False where the file
// system has no second names or the folders lie on different ones.
bool TCombineParts::LinkIntoPlace() const
{
    const std::string part = PartFileName(TmpFileName, 0);
    // Bytes beyond the part fail the join (CheckParts) before any file is touched.
    if (RegularFileSize(PartFileName(TmpFileName, RegularFileSize(part))) > 0)
        return false;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(LclFileName).parent_path(), error);
    if (::link(part.c_str(), LclFileName.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (FirstPartIsFinalFile(TmpFileName, LclFileName))
        return true;
    return ::unlink(LclFileName.c_str()) == 0 && ::link(part.c_str(), LclFileName.c_str()) == 0;
}

TCombineParts::~TCombineParts()
{
    --liveCount_;
}

void TCombineParts::Detach()
{
    DownloadInfo = nullptr;
    procOnFilesCombined = nullptr;
    UpdateRow = nullptr;
    OnMessage = nullptr;
}

void TCombineParts::Execute()
{
    const bool completed = Contain("procedure TCombineParts.Execute", [&] {
        try {
            Combine();
            Verify();
        } catch (const TCombineError& error) {
            Fail(error.text, error.tellUser);
        }
    });
    // Anything unforeseen leaves a final file that cannot be trusted.
    if (!completed && !LclFileName.empty())
        Fail(StatusFilesizeMismatch, false);
}

void TCombineParts::Fail(const std::string& text, bool tellUser)
{
    succeeded_ = false;
    failureText_ = text;
    if (tellUser)
        ShowMessage(text);
}

void TCombineParts::Verify()
{
    if (!succeeded_ || Checksum.empty() || LclFileName.empty())
        return;
    const std::optional<TChecksum> expected = ParseChecksum(Checksum);
    if (expected && FileHasChecksum(LclFileName, *expected))
        return;
    // Never taken for the file: it is kept beside, under a name that says why.
    std::error_code error;
    std::filesystem::rename(LclFileName, LclFileName + ChecksumMismatchSuffix, error);
    Fail(ChecksumMismatchText, false);
}

void TCombineParts::Combine()
{
    // A download without a known size has a single part.
    if (RemoteFSize == -1)
        RemoteFSize = RegularFileSize(PartFileName(TmpFileName, 0));
    const int64_t start = StartPosition();
    total_ = start;
    AddProgress(0);
    if (LclFileName.empty())
        return;
    if (RemoteFSize < 0)
        Throw(TextCouldntOpen + " " + PartFileName(TmpFileName, 0));
    CheckParts(start);
    if (linked_) {
        // The final file is the whole part under a second name already.
        AddProgress(RemoteFSize);
        succeeded_ = true;
        return;
    }

    int64_t pos = start;
    TFile finalFile(OpenFinalFile(start, pos));
    while (pos < RemoteFSize) {
        const int64_t size = PartSize(pos);
        AppendPart(finalFile.get(), pos, size);
        pos += size;
    }
    struct stat info {};
    if (::fstat(finalFile.get(), &info) != 0 || int64_t(info.st_size) != RemoteFSize)
        Throw(StatusFilesizeMismatch, false);
    // An empty download may have left its empty first part behind.
    if (RemoteFSize == 0)
        ::unlink(PartFileName(TmpFileName, 0).c_str());
    succeeded_ = true;
}

// 0 normally. When an earlier combine of these files stopped part-way, the
// first part is gone and the combine goes on at the first part left (or is
// complete when none is left and the final file has its size).
int64_t TCombineParts::StartPosition() const
{
    return CombinedLength(TmpFileName, LclFileName, RemoteFSize, true);
}

// Size of the part that starts at `pos`; a missing or empty part is a failure.
int64_t TCombineParts::PartSize(int64_t pos) const
{
    const int64_t size = RegularFileSize(PartFileName(TmpFileName, pos));
    if (size <= 0)
        Throw(TextCouldntOpen + " " + PartFileName(TmpFileName, pos));
    return size;
}

// The parts from `start` on must cover exactly RemoteFSize bytes, and nothing
// may lie beyond; otherwise no file is touched.
void TCombineParts::CheckParts(int64_t start) const
{
    int64_t pos = start;
    while (pos < RemoteFSize)
        pos += PartSize(pos);
    if (pos != RemoteFSize || RegularFileSize(PartFileName(TmpFileName, RemoteFSize)) > 0)
        Throw(StatusFilesizeMismatch, false);
}

// Opens the final file for writing at `pos`. A fresh combine replaces the
// file: by moving the first part into its place where both lie on one file
// system, else by creating it empty.
int TCombineParts::OpenFinalFile(int64_t start, int64_t& pos)
{
    const std::filesystem::path folder = std::filesystem::path(LclFileName).parent_path();
    std::error_code error;
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    int flags = O_WRONLY | O_CLOEXEC;
    if (start == 0) {
        const std::string firstPart = PartFileName(TmpFileName, 0);
        const int64_t firstSize = RegularFileSize(firstPart);
        if (firstSize > 0 && ::rename(firstPart.c_str(), LclFileName.c_str()) == 0) {
            pos = firstSize;
            AddProgress(firstSize);
        } else {
            flags |= O_CREAT | O_TRUNC;
        }
    }
    const int fd = ::open(LclFileName.c_str(), flags, 0666);
    if (fd < 0)
        Throw(TextCouldntOpen + " " + LclFileName);
    // A join stopped while a part was being appended (or before it was
    // deleted) left a copy of that part's beginning past `start`: cut off.
    if (start > 0 && ::ftruncate(fd, start) != 0) {
        const int error = errno;
        ::close(fd);
        Throw(WriteFailureText(error, LclFileName));
    }
    return fd;
}

// Appends the part that starts at `pos` (of `size` bytes) at `pos` of the final
// file, makes it durable and deletes the part. On failure the final file is
// cut back to `pos` and the part stays.
void TCombineParts::AppendPart(int finalFile, int64_t pos, int64_t size)
{
    const std::string partName = PartFileName(TmpFileName, pos);
    TFile part(::open(partName.c_str(), O_RDONLY | O_CLOEXEC));
    try {
        if (!part.valid())
            Throw(TextCouldntOpen + " " + partName);
        std::unique_ptr<char[]> buffer;
        int64_t copied = 0, flushed = 0;
        while (copied < size) {
            const int64_t want = std::min(size - copied, kernelCopy_ ? kKernelCopyStep : kBufferSize);
            ssize_t done;
            if (kernelCopy_) {
                loff_t in = copied, out = pos + copied;
                done = ::copy_file_range(part.get(), &in, finalFile, &out, size_t(want), 0);
                if (done < 0 && KernelCopyDeclined(errno)) {
                    kernelCopy_ = false;
                    continue;
                }
                if (done < 0 && errno != EINTR)
                    Throw(WriteFailureText(errno, LclFileName));
            } else {
                if (!buffer)
                    buffer = std::make_unique<char[]>(size_t(kBufferSize));
                done = ::pread(part.get(), buffer.get(), size_t(want), copied);
                if (done < 0 && errno != EINTR)
                    Throw(TextCouldntRead + " " + partName);
                for (ssize_t written = 0; done > 0 && written < done;) {
                    const ssize_t n =
                        ::pwrite(finalFile, buffer.get() + written, size_t(done - written), pos + copied + written);
                    if (n == 0 || (n < 0 && errno != EINTR))
                        Throw(WriteFailureText(n < 0 ? errno : ENOSPC, LclFileName));
                    written += n > 0 ? n : 0;
                }
            }
            if (done == 0)  // the part is shorter than it was a moment ago
                Throw(TextCouldntRead + " " + partName);
            if (done > 0) {
                copied += done;
                AddProgress(done);
            }
            // Start writing back what was copied, so the flush below has little left to wait for.
            if (copied - flushed >= kKernelCopyStep || copied == size) {
                ::sync_file_range(finalFile, pos + flushed, copied - flushed, SYNC_FILE_RANGE_WRITE);
                flushed = copied;
            }
        }
        // The part is deleted only once its bytes are safely in the final file.
        if (::fdatasync(finalFile) != 0)
            Throw(WriteFailureText(errno, LclFileName));
    } catch (const TCombineError&) {
        if (::ftruncate(finalFile, pos) != 0)
            ReportError("procedure TCombineParts.AppendPart", "cannot cut the final file back");
        throw;
    }
    if (::unlink(partName.c_str()) != 0)
        ReportError("procedure TCombineParts.AppendPart", "cannot delete " + partName);
}

// Counts copied bytes; the record's status is refreshed whenever the shown
// percentage changes (and once at the start).
void TCombineParts::AddProgress(int64_t bytes)
{
    total_ += bytes;
    const int percent = Percentage(total_, RemoteFSize);
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    OnMainThread([this] { UpdateInfo(); });
}

// Runs `fn` on the main thread: at once when the join runs there, else
// handed over synchronously while the worker waits.
void TCombineParts::OnMainThread(const std::function<void()>& fn)
{
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void TCombineParts::UpdateInfo()
{
    Contain("procedure TCombineParts.UpdateInfo", [&] {
        if (!DownloadInfo)
            return;
        const std::string text = StatusCombiningFiles + " (" + std::to_string(Percentage(total_, RemoteFSize)) + "%)";
        if (DownloadInfo->Status() == text)
            return;
        DownloadInfo->SetStatus(text);
        if (auto updateRow = UpdateRow)
            updateRow();
    });
}

void TCombineParts::ShowMessage(const std::string& text)
{
    OnMainThread([this, &text] {
        Contain("procedure TCombineParts.ShowMessage", [&] {
            if (auto show = OnMessage)
                show(text);
        });
    });
}

void TCombineParts::OnTerminateProc()
{
    Contain("procedure TCombineParts.OnTerminateProc", [&] {
        wait();
        if (DownloadInfo && !failureText_.empty()) {
            DownloadInfo->SetStatus(failureText_);
            DownloadInfo->ImageIndex = uint8_t(ImageError);
            if (auto updateRow = UpdateRow)
                updateRow();
        }
        // Only a complete file is worth scanning.
        if (succeeded_ && ReadSetting(setting::VirusChecking))
            RunFile(VirusCheckCommandLine(LclFileName));
        if (auto report = std::exchange(procOnFilesCombined, nullptr))
            report(succeeded_);
    });
    deleteLater();
}

}  // namespace kalvo
