#include "engine/PartDownloader.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/NoCase.h"
#include "core/ReportError.h"
#include "engine/SiteManager.h"
#include "net/HttpHeaderValues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace kalvo {

namespace {

// The status text of a part file that refused data, from the system's
// reason: "Disk full <file>" for a full disk or quota, else "Couldn't write <file>".
std::string WriteFailureText(const std::string& reason, const std::string& fileName)
{
    const bool full = reason == std::strerror(ENOSPC) || reason == std::strerror(EDQUOT);
    return (full ? TextDiskFull : TextCouldntWrite) + " " + fileName;
}

std::string OpenFailureText(const std::string& fileName)
{
    return TextCouldntOpen + " " + fileName;
}
constexpr char kTooManyRelocations[] = "too many relocations";

std::string FileNameWithStart(const std::string& fileName, int64_t startB)
{
    // Only the name itself counts: a dot in a folder name is no extension.
    const auto slash = fileName.rfind('/');
    const auto dot = fileName.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return fileName;
    return fileName + "." + std::to_string(startB);
}

// Runs a protocol client's callback body: marks the part downloader as being
// inside the client's callback (its client must then outlive the call), and
// contains failures under the handler's name.
template <class Body>
void InClientCallback(int& depth, const TAliveToken& alive, std::string_view name, Body&& body)
{
    const TAliveToken::TWatch watch = alive.Watch();
    ++depth;
    Contain(name, std::forward<Body>(body));
    if (!watch.Gone())
        --depth;
}

// Destroys a protocol client, later when one of its callbacks is on the stack.
template <class Client>
void DisposeClient(std::unique_ptr<Client>& client, bool insideCallback)
{
    if (!client)
        return;
    if (insideCallback && QCoreApplication::instance() != nullptr) {
        Client* released = client.release();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [released] { delete released; }, Qt::QueuedConnection);
    } else {
        client.reset();
    }
}

}  // namespace

std::string RefererFor(const std::string& referrer, const TUrl& request)
{
    if (HasControlCharacter(referrer))
        return {};
    const std::string_view text = referrer;
    const bool secure = EqualNoCase(text.substr(0, 8), "https://");
    if (!secure && !EqualNoCase(text.substr(0, 7), "http://"))
        return {};
    if (secure && request.Protocol != "https")
        return {};
    return referrer.substr(0, referrer.find('#'));
}

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------- TPartDownloader

TPartDownloader::TPartDownloader(const std::string& url, const std::string& fileName, int64_t startB, int64_t endB,
                                 bool multiThreaded)
    : StartByte(startB), EndByte(endB), FileName(FileNameWithStart(fileName, startB)), Url(std::make_unique<TUrl>(url)),
      ResumeText(TextUnknown), MultiThreaded(multiThreaded)
{}

TPartDownloader::~TPartDownloader() = default;

void TPartDownloader::ForgetRefusal()
{
    Permanent = false;
    RetryAfter = -1;
}

void TPartDownloader::Abort()
{
    Aborted = true;
}

void TPartDownloader::Pause()
{
    Paused = true;
}

bool TPartDownloader::Report()
{
    if (!OnChange)
        return true;
    const TAliveToken::TWatch watch = alive_.Watch();
    const TPartDownloaderChange change = OnChange;  // the owner may replace it during the call
    change(this, State);
    return !watch.Gone();
}

bool TPartDownloader::SetStateReported(TPartDownloaderState state)
{
    State = state;
    return Report() && !Aborted && !Paused;
}

void TPartDownloader::Fail(TFileMirrorError kind, const std::string& text)
{
    State = pdsError;
    ErrorKind = kind;
    ErrorText = text;
}

void TPartDownloader::Touch()
{
    LastActivityTick = GetTickCount();
}

void TPartDownloader::SetResume(bool yes)
{
    Resume = yes ? ResumeYes : ResumeNo;
    ResumeText = yes ? TextYes : TextNo;
}

int64_t TPartDownloader::CompleteLength() const
{
    if (EndByte > 0)
        return RangeLength();
    // A first connection has no range end; when the file's size is known the
    // part is complete only with the rest of the file, so a connection that
    // drops early is not taken for a finished download.
    if (RemoteFileSize > StartByte)
        return RemoteFileSize - StartByte;
    return 1;
}

void TPartDownloader::Post(std::function<void()> fn)
{
    const TAliveToken::TWatch watch = alive_.Watch();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watch, fn = std::move(fn)] {
            if (!watch.Gone())
                fn();
        },
        Qt::QueuedConnection);
}

void TPartDownloader::PostFailure(TFileMirrorError kind, const std::string& text)
{
    Fail(kind, text);
    Post([this] { Report(); });
}

// ---------------------------------------------------------------- THTTPPartDownloader

THTTPPartDownloader::~THTTPPartDownloader()
{
    Contain("destructor THTTPPartDownloader.Destroy", [&] {
        ClosePartFile();
        ReleaseClient();
    });
}

void THTTPPartDownloader::ReleaseClient()
{
    if (!Client)
        return;
    // Nothing of the old request may reach this object or the closed part file.
    Client->OnSessionConnected = Client->OnHeaderData = Client->OnHeaderEnd = Client->OnHeaderBegin = nullptr;
    Client->OnDocData = nullptr;
    Client->OnRequestDone = nullptr;
    Client->RcvdStream = nullptr;
    Client->Abort();
    DisposeClient(Client, callbackDepth_ > 0);
}

bool THTTPPartDownloader::Dropping() const
{
    return discard_ || RedirectPending || State == pdsAuthRequired || State == pdsError || Aborted;
}

int64_t THTTPPartDownloader::ClosePartFile()
{
    if (!stream_)
        return 0;
    const int64_t size = stream_->size();
    // An error page, a relocation body or a discarded response leaves nothing behind.
    if (Dropping() && size > BytesDone)
        stream_->resize(BytesDone);
    if (Client)
        Client->RcvdStream = nullptr;
    stream_.reset();
    return size;
}

bool THTTPPartDownloader::OpenPartFile()
{
    stream_ = std::make_unique<QFile>(QString::fromStdString(FileName));
    // Unbuffered: a full disk shows at the write that meets it, not at a later flush.
    if (!stream_->open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !stream_->seek(stream_->size())) {
        stream_.reset();
        PostFailure(TFileMirrorError::fmeConnectionLost, OpenFailureText(FileName));
        return false;
    }
    return true;
}

void THTTPPartDownloader::SetCredentials()
{
    TSiteManager& sites = *Settings.Sites;
    if (!Url->User.empty())
        sites.SetCredentials(*Url, Realm, Url->User, Url->Password);
    Url->User = sites.GetUser(*Url, Realm);
    Url->Password = sites.GetPassword(*Url, Realm);
    Client->Username = Url->User;
    Client->Password = Url->Password;
}

void THTTPPartDownloader::SetProxy()
{
    const TProxySettings& proxy = Settings.HttpProxy;
    if (!proxy.Use) {
        Client->Proxy.clear();  // the setting may have been turned off since the last request
        return;
    }
    Client->Proxy = proxy.Host;
    if (!proxy.Port.empty())
        Client->ProxyPort = proxy.Port;
    Client->ProxyUsername = proxy.User;
    Client->ProxyPassword = proxy.Password;
}

void THTTPPartDownloader::SetTls()
{
    Client->TlsCaFile = Settings.CaFile;
    Client->TlsVerify = Settings.VerifyCertificates;
}

void THTTPPartDownloader::ConnectHandlers()
{
    TKVHttpCli& c = *Client;
    const auto wrap = [this](std::string_view name, void (THTTPPartDownloader::*handler)()) {
        return [this, name, handler](THttpCli*) {
            InClientCallback(callbackDepth_, alive_, name, [&] { (this->*handler)(); });
        };
    };
    c.OnHeaderBegin = [](THttpCli*) {};
    c.OnSessionConnected = wrap("procedure THTTPPartDownloader.OnSessionConnected(Sender: TObject)",
                                &THTTPPartDownloader::ClientSessionConnected);
    c.OnHeaderData = [this](THttpCli*) { Touch(); };
    c.OnHeaderEnd =
        wrap("procedure THTTPPartDownloader.OnHeaderEnd(Sender: TObject)", &THTTPPartDownloader::ClientHeaderEnd);
    c.OnDocData = [this](THttpCli*, const char*, int) {
        InClientCallback(callbackDepth_, alive_, "procedure THTTPPartDownloader.OnDocData(Sender: TObject)",
                         [&] { ClientDocData(); });
    };
    c.OnRequestDone = [this](THttpCli*, THttpRequest, int error) {
        InClientCallback(callbackDepth_, alive_,
                         "procedure THTTPPartDownloader.OnRequestDone(Sender: TObject; RqType: THttpRequest; "
                         "Error: Word)",
                         [&] { ClientRequestDone(error); });
    };
}

void THTTPPartDownloader::Get()
{
    Contain("procedure THTTPPartDownloader.Get", [&] {
        RedirectPending = false;
        // A restart while a request still runs starts on a fresh client.
        if (Client && (Client->State() != httpReady || stream_)) {
            ClosePartFile();
            ReleaseClient();
        }
        discard_ = false;
        if (!Client)
            Client = std::make_unique<TKVHttpCli>();
        Client->MultiThreaded = MultiThreaded;
        Client->URL = Url->Url;
        SetCredentials();
        SetProxy();
        SetTls();
        ForgetRefusal();
        Client->Accept = "*/*";
        Client->Agent = Settings.Agent;
        Client->Reference = RefererFor(Referrer, *Url);
        Client->ContentRangeEnd.clear();
        if (!OpenPartFile())
            return;
        BytesDone = stream_->size();
        Client->ContentRangeBegin = std::to_string(StartByte + BytesDone);
        Client->IfRange = ValidatorFor ? ValidatorFor(*Url) : std::string();
        Client->RcvdStream = stream_.get();
        ConnectHandlers();
        Touch();
        State = pdsConnecting;
        try {
            Client->GetAsync();
        } catch (const std::exception&) {
            ClosePartFile();
            PostFailure(TFileMirrorError::fmeCannotConnect, StatusCouldntConnect);
        }
    });
}

void THTTPPartDownloader::ClientSessionConnected()
{
    Touch();
    SetStateReported(pdsConnected);
}

// The realm of one challenge line: what follows the first "=" and its next
// character (the opening quotation mark), up to the next quotation mark.
std::string THTTPPartDownloader::ExtractRealm(const std::string& line)
{
    std::string realm = line;
    if (const auto eq = realm.find('='); eq != std::string::npos)
        realm.erase(0, std::min(eq + 2, realm.size()));
    if (const auto quote = realm.find('"'); quote != std::string::npos)
        realm.erase(quote);
    return realm;
}

void THTTPPartDownloader::ClientHeaderEnd()
{
    TKVHttpCli& c = *Client;
    if (!c.Location.empty() && c.Location != c.URL) {
        // The client would follow the relocation itself, without the range:
        // the request ends here and Get asks the new address for the range.
        RedirectPending = true;
        c.Abort();
        return;
    }
    relocations_ = 0;
    if (c.StatusCode == 200 || c.StatusCode == 206) {
        SuggestedFileName = DispositionFileName(c.ContentDisposition);
        ReceivedOkOrPartial();
        return;
    }
    discard_ = true;
    if (c.StatusCode == 401) {
        State = pdsAuthRequired;
        Realm = c.WWWAuthenticate.empty() ? std::string() : ExtractRealm(c.WWWAuthenticate.front());
        ErrorText = c.ReasonPhrase;
    } else {
        Refused();
    }
    c.Abort();
}

// A reply other than the file: the server's own text, and whether trying
// again can help. A 4xx refuses for good, except where it asks for
// credentials (407), a new try (408) or patience (429); 5xx are passing faults.
void THTTPPartDownloader::Refused()
{
    const TKVHttpCli& c = *Client;
    State = pdsError;
    ErrorKind = TFileMirrorError::fmeFileNotFound;
    ErrorText = c.StatusCode == 404       ? std::string(StatusFileNotFound)
                : !c.ReasonPhrase.empty() ? c.ReasonPhrase
                                          : "HTTP status " + std::to_string(c.StatusCode);
    const int code = c.StatusCode;
    Permanent = code >= 400 && code < 500 && code != 407 && code != 408 && code != 429;
    if ((code == 429 || code == 503) && !c.RetryAfter.empty())
        RetryAfter = RetryAfterSeconds(c.RetryAfter, QDateTime::currentDateTimeUtc());
}

int64_t THTTPPartDownloader::StatedTotalSize(int64_t offset) const
{
    const TKVHttpCli& c = *Client;
    if (c.StatusCode == 206) {
        if (c.ContentRangeTotal >= 0)
            return c.ContentRangeTotal;
        return c.ContentLength >= 0 ? offset + c.ContentLength : -1;
    }
    return c.ContentLength;
}

void THTTPPartDownloader::ReceivedOkOrPartial()
{
    TKVHttpCli& c = *Client;
    const int64_t offset = (stream_ ? stream_->size() : 0) + StartByte;
    const bool partial = c.StatusCode == 206;
    std::string lowerRanges = c.AcceptRanges;
    std::transform(lowerRanges.begin(), lowerRanges.end(), lowerRanges.begin(), AsciiLower);
    const bool canResume = partial || (offset == 0 && lowerRanges.find("bytes") != std::string::npos);
    SetResume(canResume);
    // Another validator than the one asked for: the file was replaced, and
    // its bytes must not be mixed with the ones already on disk.
    ReceivedValidator = RangeValidator(c.ETag, c.LastModified);
    if (!c.IfRange.empty() && !ReceivedValidator.empty() && ReceivedValidator != c.IfRange) {
        Fail(TFileMirrorError::fmeFileChanged, FileChangedText);
        discard_ = true;
        Stop();
        return;
    }
    // A partial answer must start where the part file ends, or its bytes
    // would land at the wrong place of the file.
    const bool misplaced = partial && c.ContentRangeBegin != std::to_string(offset);
    if ((!canResume && offset > 0) || misplaced) {
        Fail(TFileMirrorError::fmeResumeNotSupported, StatusResumeNotSupported);
        discard_ = true;
        Stop();
        return;
    }
    if (!SetStateReported(pdsResumeKnown))
        return;
    const int64_t total = StatedTotalSize(offset);
    if (RemoteFileSize == 0) {
        RemoteFileSize = total;
        SetStateReported(pdsGotFileSize);
        return;
    }
    // A later response (a restart, or after a hand-over): the file on the
    // server must still have the size learnt first, whatever the offset.
    if (RemoteFileSize > 0 && total >= 0 && total != RemoteFileSize) {
        Fail(TFileMirrorError::fmeSizeMismatch, StatusFilesizeMismatch);
        discard_ = true;
        Stop();
    }
}

void THTTPPartDownloader::ClientDocData()
{
    Touch();
    if (Dropping() || !stream_)
        return;
    BytesDone = stream_->size();
    if (EndByte > 0) {
        if (BytesDone >= RangeLength() && !SetStateReported(pdsRangeEnd))
            return;
        // The owner may have extended the range during the report.
        if (EndByte > 0 && BytesDone >= RangeLength())
            Stop();
    }
    if (State != pdsDownloading)
        SetStateReported(pdsDownloading);
}

void THTTPPartDownloader::ClientRequestDone(int error)
{
    if (error == httperrWriteFailed && stream_) {
        // What did reach the disk is in order and stays.
        if (!Dropping())
            BytesDone = stream_->size();
        Fail(TFileMirrorError::fmeConnectionLost, WriteFailureText(stream_->errorString().toStdString(), FileName));
    } else if (error == httperrWriteFailed)
        Fail(TFileMirrorError::fmeConnectionLost, WriteFailureText({}, FileName));
    else if (IsTlsRefusal(error)) {
        // A refused certificate or handshake: the server's identity cannot be
        // trusted, and trying again cannot change that.
        Fail(TFileMirrorError::fmeCannotConnect, Client->ReasonPhrase);
        Permanent = true;
    } else if (error != httperrNoError && error != httperrAborted && State == pdsDownloading)
        Fail(TFileMirrorError::fmeConnectionLost, StatusLostConnection);  // reset while data arrived
    else if (error != httperrNoError && error != httperrAborted)
        Fail(TFileMirrorError::fmeCannotConnect, StatusCouldntConnect);
    Touch();
    const int64_t size = ClosePartFile();
    const int64_t length = CompleteLength();
    if (Aborted) {
        QFile::remove(QString::fromStdString(FileName));
        State = pdsAborted;
    } else if (Paused) {
        State = pdsPaused;
    } else if (RedirectPending) {
        RedirectPending = false;
        if (++relocations_ > THttpCli::kMaxRelocations) {
            relocations_ = 0;
            Fail(TFileMirrorError::fmeFileNotFound, kTooManyRelocations);
        } else {
            auto next = std::make_unique<TUrl>(Client->Location);
            if (Url->Protocol == "https" && next->Protocol == "http")
                Warning = "the server moved the download from https to unencrypted http (" + next->Host + ")";
            Url = std::move(next);
            Get();
            return;
        }
    } else if (State == pdsDownloading && size < length) {
        Fail(TFileMirrorError::fmeConnectionLost, StatusLostConnection);
    } else if (State != pdsError && State != pdsAuthRequired && size >= length) {
        State = pdsDone;
    } else if (State != pdsError && (State != pdsAuthRequired || AuthTried)) {
        if (AuthTried)
            Fail(TFileMirrorError::fmeLoginFailed, StatusCouldntLogin);
        else
            Fail(TFileMirrorError::fmeCannotConnect, StatusCouldntConnect);
    }
    Report();
}

void THTTPPartDownloader::Abort()
{
    Contain("procedure THTTPPartDownloader.Abort", [&] {
        TPartDownloader::Abort();
        EndNow();
    });
}

void THTTPPartDownloader::Pause()
{
    Contain("procedure THTTPPartDownloader.Pause", [&] {
        TPartDownloader::Pause();
        EndNow();
    });
}

// Ends the current request through its completion; without a running request
// the completion handling runs at once, so the final report always comes.
void THTTPPartDownloader::EndNow()
{
    if (stream_ && Client && Client->State() != httpReady)
        Client->Abort();
    else
        ClientRequestDone(httperrNoError);
}

void THTTPPartDownloader::Stop()
{
    Contain("procedure THTTPPartDownloader.Stop", [&] {
        if (Client)
            Client->Abort();
    });
}

// ---------------------------------------------------------------- TFTPPartDownloader

TFTPPartDownloader::~TFTPPartDownloader()
{
    Contain("destructor TFTPPartDownloader.Destroy", [&] { ReleaseClient(); });
}

void TFTPPartDownloader::ReleaseClient()
{
    if (!Client)
        return;
    Client->OnProgress = nullptr;
    Client->OnRequestDone = nullptr;
    Client->OnSessionConnected = nullptr;
    Client->OnStateChange = nullptr;
    Client->OnCommand = nullptr;
    Client->OnResponse = nullptr;
    DisposeClient(Client, callbackDepth_ > 0);
}

void TFTPPartDownloader::CreateClient()
{
    Client = std::make_unique<TFtpClient>();
    TFtpClient& c = *Client;
    c.MultiThreaded = MultiThreaded;
    if (Settings.FtpProxy.Use) {
        c.HostName = Settings.FtpProxy.Host;
        c.Port = Settings.FtpProxy.Port;
        c.UserName = Url->User + "@" + Url->Host + ":" + std::to_string(Url->Port);
    } else {
        c.HostName = Url->Host;
        c.Port = std::to_string(Url->Port);
        c.UserName = Url->User;
    }
    c.HostDirName = Url->Dir;
    c.PassWord = Url->Password;
    c.HostFileName = Url->FileName;
    c.Options |= ftpNoAutoResumeAt;
    clientUrl_ = Url->Url;
}

void TFTPPartDownloader::ConnectHandlers()
{
    TFtpClient& c = *Client;
    c.OnProgress = [this](TFtpClient*, int64_t count, bool& abort) {
        InClientCallback(callbackDepth_, alive_,
                         "procedure TFTPPartDownloader.OnFtpClientProgress(Sender: TObject; Count: LongInt; "
                         "var Abort: Boolean)",
                         [&] { ClientProgress(count, abort); });
    };
    c.OnRequestDone = [this](TFtpClient*, TFtpRequest rqType, int error) {
        InClientCallback(callbackDepth_, alive_,
                         "procedure TFTPPartDownloader.FtpClientRequestDone(Sender: TObject; RqType: TFtpRequest; "
                         "Error: Word)",
                         [&] { ClientRequestDone(rqType, error); });
    };
    c.OnSessionConnected = [this](TFtpClient*, int) {
        InClientCallback(callbackDepth_, alive_,
                         "procedure TFTPPartDownloader.FtpClientSessionConnected(Sender: TObject; Error: Word)", [&] {
                             Touch();
                             SetStateReported(pdsConnected);
                         });
    };
    c.OnStateChange = [this](TFtpClient*) {
        InClientCallback(callbackDepth_, alive_, "procedure TFTPPartDownloader.FtpClientOnStateChange(Sender: TObject)",
                         [&] {
                             Touch();
                             if (Client->State() == ftpConnected)
                                 SetStateReported(pdsConnected);
                         });
    };
    c.OnCommand = [](TFtpClient*, std::string&) {};
    c.OnResponse = [](TFtpClient*) {};
}

void TFTPPartDownloader::Get()
{
    Contain("procedure TFTPPartDownloader.Get", [&] {
        Touch();
        ForgetRefusal();
        // A client made for another address, or one still busy with a
        // transfer, is replaced: its settings and its state belong to that.
        if (Client && (clientUrl_ != Url->Url || (Client->Connected() && Client->State() != ftpReady)))
            ReleaseClient();
        if (!Client)
            CreateClient();
        TFtpClient& c = *Client;
        c.LocalFileName = FileName;
        const QString name = QString::fromStdString(FileName);
        if (QFileInfo::exists(name)) {
            ExistingSize = QFileInfo(name).size();
        } else {
            QFile file(name);
            if (!file.open(QIODevice::WriteOnly)) {
                PostFailure(TFileMirrorError::fmeConnectionLost, OpenFailureText(FileName));
                return;
            }
            ExistingSize = 0;
        }
        c.ResumeAt = StartByte + ExistingSize;
        c.LocalResumeAt = ExistingSize;
        c.Passive = Settings.FtpProxy.Use || Settings.PassiveMode;
        ConnectHandlers();
        BytesDone = ExistingSize;
        try {
            if (c.Connected()) {
                c.RestGetAsync();
            } else {
                c.ConnectAsync();
                State = pdsConnecting;
            }
        } catch (const std::exception&) {
            ReleaseClient();
            PostFailure(TFileMirrorError::fmeCannotConnect, StatusCouldntConnect);
        }
    });
}

void TFTPPartDownloader::ClientProgress(int64_t count, bool& abort)
{
    Touch();
    BytesDone = ExistingSize + count;
    if (Aborted || Paused)
        abort = true;
    if (State != pdsDownloading && !SetStateReported(pdsDownloading))
        return;
    if (EndByte > 0 && BytesDone > RangeLength()) {
        if (!SetStateReported(pdsRangeEnd))
            return;
        // The owner may have extended the range during the report.
        if (EndByte > 0 && BytesDone > RangeLength())
            abort = true;
    }
}

void TFTPPartDownloader::ClientRequestDone(TFtpRequest rqType, int error)
{
    Touch();
    TFtpClient& c = *Client;
    const int status = c.StatusCode();
    switch (rqType) {
    case ftpConnectAsync:
        if (error == 0 && status == 230) {
            State = pdsConnected;
            c.TypeBinaryAsync();
        } else {
            if (status == 530)
                Fail(TFileMirrorError::fmeLoginFailed, StatusCouldntLogin);
            else
                Fail(TFileMirrorError::fmeCannotConnect, StatusCouldntConnect);
            // Discarded after this callback has returned; the one report follows.
            if (c.Connected())
                ReleaseClient();
        }
        break;
    case ftpTypeSetAsync: c.CwdAsync(); break;
    case ftpCwdAsync:
        if (status == 250)
            c.SizeAsync();
        else
            FileRefused();
        break;
    case ftpSizeAsync:
        if (status != 213) {
            FileRefused();
        } else if (RemoteFileSize > 0 && c.SizeResult() != RemoteFileSize) {
            // The file changed on the server since its size was learnt. The
            // session is not reused: a restart on it would skip SIZE.
            Fail(TFileMirrorError::fmeSizeMismatch, StatusFilesizeMismatch);
            ReleaseClient();
        } else {
            RemoteFileSize = c.SizeResult();
            State = pdsGotFileSize;
            c.RestAsync();
        }
        break;
    case ftpRestAsync:
        if (status == 350) {
            SetResume(true);
            State = pdsResumeKnown;
            c.GetAsync();
        } else {
            RestRefused();
        }
        break;
    case ftpRestGetAsync:
        if (status == 502)
            RestRefused();
        else
            TransferEnded();
        break;
    case ftpGetAsync: TransferEnded(); break;
    default: break;
    }
    Report();
}

// The server refused the folder or the file. The session is not reused: a
// restart on a still-connected client would skip CWD and SIZE.
void TFTPPartDownloader::FileRefused()
{
    // A file the server does not have will not appear by retrying.
    Fail(TFileMirrorError::fmeFileNotFound, StatusFileNotFound);
    Permanent = true;
    ReleaseClient();
}

void TFTPPartDownloader::RestRefused()
{
    SetResume(false);
    State = pdsResumeKnown;
    if (StartByte + ExistingSize > 0)
        Fail(TFileMirrorError::fmeResumeNotSupported, StatusResumeNotSupported);
    else
        Client->GetAsync();
}

void TFTPPartDownloader::TransferEnded()
{
    static constexpr std::string_view writeFailure = "550 Error writing local file ";
    const std::string& response = Client->LastResponse();
    BytesDone = QFileInfo(QString::fromStdString(FileName)).size();
    if (response.compare(0, writeFailure.size(), writeFailure) == 0) {
        const auto colon = response.rfind(": ");
        Fail(TFileMirrorError::fmeConnectionLost,
             WriteFailureText(colon == std::string::npos ? std::string() : response.substr(colon + 2), FileName));
    } else if (BytesDone < CompleteLength()) {
        Fail(TFileMirrorError::fmeConnectionLost, StatusLostConnection);
    } else {
        State = pdsDone;
    }
}

void TFTPPartDownloader::Abort()
{
    Contain("procedure TFTPPartDownloader.Abort", [&] {
        TPartDownloader::Abort();
        ReleaseClient();
        State = pdsAborted;
        QFile::remove(QString::fromStdString(FileName));
        Report();
    });
}

void TFTPPartDownloader::Pause()
{
    Contain("procedure TFTPPartDownloader.Pause", [&] {
        TPartDownloader::Pause();
        ReleaseClient();
        State = pdsPaused;
        Report();
    });
}

void TFTPPartDownloader::Stop()
{
    Contain("procedure TFTPPartDownloader.Stop", [&] {
        ReleaseClient();
        Report();
    });
}

}  // namespace kalvo
