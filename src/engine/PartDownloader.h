// Part downloaders: fetch one byte range of a remote file into one local part
// file, over HTTP or FTP, and report every step through a single callback.
//
// A part downloader appends to its part file: bytes already in the file are
// never fetched again, and the file is never cut below what it held before the
// current response. It may be restarted many times (new range, new address,
// same object) and handed from one slot to another; its owner may destroy it
// from inside any report.
#pragma once

#include "core/AliveToken.h"
#include "core/Url.h"
#include "engine/FileMirror.h"
#include "engine/PartSettings.h"
#include "net/FtpCli.h"
#include "net/HttpCli.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFile;
class QObject;

namespace kalvo {

// The stage a part downloader is in.
enum TPartDownloaderState {
    pdsConnecting,    // a request has been issued
    pdsConnected,     // connection open, or FTP login accepted
    pdsAuthRequired,  // HTTP 401 received; Realm is known
    pdsGotFileSize,   // RemoteFileSize has just been learnt
    pdsResumeKnown,   // Resume and ResumeText have just been learnt
    pdsDownloading,   // data is arriving
    pdsDone,          // the part file holds the whole range
    pdsRangeEnd,      // the range end was passed while data still arrives
    pdsError,         // failed; ErrorKind and ErrorText say why
    pdsAborted,       // stopped by Abort; the part file is deleted
    pdsPaused,        // stopped by Pause; the part file is kept
    pdsIdle,          // no usable mirror (set by the download job only)
};

// Values of Resume.
inline constexpr uint8_t ResumeYes = 0;
inline constexpr uint8_t ResumeNo = 1;
inline constexpr uint8_t ResumeUnknown = 2;

// The system's millisecond tick counter (monotonic, wraps after 49.7 days);
// compare ticks with wrapping arithmetic: uint32_t(now - then).
uint32_t GetTickCount();

class TPartDownloader {
public:
    using TPartDownloaderChange = std::function<void(TPartDownloader* part, TPartDownloaderState state)>;

    // `fileName` without a "." gets "." + startB appended.
    TPartDownloader(const std::string& url, const std::string& fileName, int64_t startB, int64_t endB,
                    bool multiThreaded);
    virtual ~TPartDownloader();
    TPartDownloader(const TPartDownloader&) = delete;
    TPartDownloader& operator=(const TPartDownloader&) = delete;

    int64_t StartByte = 0;  // first byte of the range in the remote file
    int64_t EndByte = 0;    // last byte, inclusive; 0: no end known yet
    std::string FileName;   // path of the part file
    std::unique_ptr<TUrl> Url;
    TPartDownloaderChange OnChange;
    // 0 until learnt; then the total size of the remote file as the server
    // states it (-1: the server gave none).
    int64_t RemoteFileSize = 0;
    int64_t BytesDone = 0;  // bytes in the part file as last seen
    bool Aborted = false;
    bool Paused = false;
    TFileMirrorError ErrorKind = TFileMirrorError::fmeNone;
    std::string ErrorText;
    uint8_t Resume = ResumeUnknown;
    std::string ResumeText;
    uint32_t LastActivityTick = 0;  // last sign of life from the server (GetTickCount)
    bool MultiThreaded = false;
    // The failure cannot be mended by trying again (an HTTP refusal such as 403
    // or 410, a refused TLS certificate): the download ends without retries.
    bool Permanent = false;
    int64_t RetryAfter = -1;        // seconds the server asked to wait (429, 503); -1: none
    std::string SuggestedFileName;  // the file name the server gave (Content-Disposition), as sent
    std::string Warning;            // something the user should know; the owner takes and clears it
    std::string Realm;              // realm of the last HTTP 401
    bool AuthTried = false;         // credentials were supplied after a 401
    TPartDownloaderState State = pdsConnecting;
    TPartSettings Settings;  // handed in by the owner before Get
    // The validator the file had when the download first saw it on the
    // server of `url` (empty: none known): a range is asked for only if the
    // file still has it.
    std::function<std::string(const TUrl& url)> ValidatorFor;
    // The page the download's address was found on (TDownloadRecord::Referrer).
    std::string Referrer;
    // The validator of the last accepted reply (ETag or Last-Modified); empty: none.
    std::string ReceivedValidator;

    // Starts (or restarts) the transfer of the bytes from StartByte + the
    // part file's size up to the end of the range.
    virtual void Get() = 0;
    // Stops for good and deletes the part file; final report pdsAborted.
    virtual void Abort();
    // Stops and keeps the part file; final report pdsPaused.
    virtual void Pause();
    // Closes the connection; the report that follows carries the current state.
    virtual void Stop() = 0;

protected:
    // Calls OnChange with the current state. False when the part downloader
    // was destroyed during the report: the caller must return at once.
    bool Report();
    // Sets State and reports it. False when the caller must go no further:
    // the part downloader was destroyed, aborted or paused during the report.
    bool SetStateReported(TPartDownloaderState state);
    void Fail(TFileMirrorError kind, const std::string& text);
    void Touch();
    void SetResume(bool yes);
    // A new request: what the last one said about retrying no longer holds.
    void ForgetRefusal();
    // Bytes the part file must hold for the range to be complete: the range
    // length, or with no range end the rest of a file of known size (else 1).
    int64_t CompleteLength() const;
    int64_t RangeLength() const { return EndByte - StartByte + 1; }
    // Runs `fn` from the event loop unless this part downloader is gone by then.
    void Post(std::function<void()> fn);
    // A failure found inside Get: reported from the event loop, never inside Get.
    void PostFailure(TFileMirrorError kind, const std::string& text);

    TAliveToken alive_;
};

// The Referer value a request of `request` sends for a download found on the
// page `referrer`, as browsers send it: the page's http or https address
// without its fragment; nothing from an https page to a plain http address,
// and nothing for a text that is no such address or holds control characters
// (they would end the header line).
std::string RefererFor(const std::string& referrer, const TUrl& request);

// The HTTP client class the part downloaders use.
class TKVHttpCli : public THttpCli {};

class THTTPPartDownloader : public TPartDownloader {
public:
    using TPartDownloader::TPartDownloader;
    ~THTTPPartDownloader() override;

    std::unique_ptr<TKVHttpCli> Client;  // created by the first Get
    bool RedirectPending = false;

    void Get() override;
    void Abort() override;
    void Pause() override;
    void Stop() override;

    // The realm of one WWW-Authenticate challenge line.
    static std::string ExtractRealm(const std::string& line);

private:
    bool OpenPartFile();
    void SetCredentials();
    void SetProxy();
    void SetTls();
    void Refused();
    void ConnectHandlers();
    void ClientSessionConnected();
    void ClientHeaderEnd();
    void ClientDocData();
    void ClientRequestDone(int error);
    void ReceivedOkOrPartial();
    // The total file size this response states; -1 when it states none.
    int64_t StatedTotalSize(int64_t offset) const;
    // True while the bytes arriving are not part of the file.
    bool Dropping() const;
    // Closes the part file (dropped bytes cut off); its size before the cut.
    int64_t ClosePartFile();
    void EndNow();
    void ReleaseClient();

    std::unique_ptr<QFile> stream_;
    int callbackDepth_ = 0;  // >0 while one of the client's callbacks runs
    int relocations_ = 0;    // relocations followed in a row
    bool discard_ = false;   // the current response is not part of the file
};

class TFTPPartDownloader : public TPartDownloader {
public:
    using TPartDownloader::TPartDownloader;
    ~TFTPPartDownloader() override;

    std::unique_ptr<TFtpClient> Client;  // created by Get when there is none
    int64_t ExistingSize = 0;            // part file size when the transfer started

    void Get() override;
    void Abort() override;
    void Pause() override;
    void Stop() override;

private:
    void CreateClient();
    void ConnectHandlers();
    void ClientProgress(int64_t count, bool& abort);
    void ClientRequestDone(TFtpRequest rqType, int error);
    void FileRefused();
    void RestRefused();
    void TransferEnded();
    void ReleaseClient();

    int callbackDepth_ = 0;  // >0 while one of the client's callbacks runs
    std::string clientUrl_;  // the address Client was set up for
};

}  // namespace kalvo
