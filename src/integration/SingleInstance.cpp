/*
 * Keeps one running program per settings folder, through a local socket whose name is derived from
 * that folder. A start calls Check, which prepares a private folder, takes a lock file so that
 * starts run one at a time, and tries HandOver; only when no server exists does it Listen. The
 * listener reads each client's zero-terminated text and passes it to Receive, which calls the
 * handler or keeps the text in pending_ until SetHandler. It then answers with one byte, kTaken or
 * kRefused, which HandOver maps to a THandOverAnswer.
 */
#include "integration/SingleInstance.h"

#include "core/FileLock.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "platform/Registry.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalvo {

namespace {

using namespace std::chrono_literals;

constexpr char kTaken = '1';
constexpr char kRefused = '0';
// A client that sends no whole text in this time is dropped.
constexpr int kClientTimeoutMs = 10000;

QString SettingsFolder()
{
    return QFileInfo(QString::fromStdString(SettingsFilePath())).absolutePath();
}

// The folder of the socket exists, is a folder of this user and nobody
// else's (mode 0700); else the reason why not.
std::string MakePrivateFolder(const std::string& folder)
{
    // The result of mkpath is not needed: lstat checks what is there without following a link, so
    // a symbolic link in place of the folder fails the folder test.
    QDir().mkpath(QString::fromStdString(folder));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return folder + ": not a folder of this user";
    // Looser modes are tightened rather than refused: 0755 becomes 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return folder + ": " + std::strerror(errno);
    return {};
}

// True when the sender has closed its end: it gave up waiting, told its user
// the address was not handed over, and so nothing is done with it.
bool SenderGone(const QLocalSocket& socket)
{
    char byte = 0;
    // A peek without waiting returns 0 only at the end of the stream; pending data gives 1 and no
    // data yet gives -1, so in both cases the sender counts as present.
    return ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

std::string HandOverText(const std::string& url, const std::string& referrer)
{
    // A newline is the only separator, so a referrer with a control character is left out and just
    // the address goes.
    return referrer.empty() || HasControlCharacter(referrer) ? url : url + '\n' + referrer;
}

THandedOver SplitHandOverText(const std::string& text)
{
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return {text, {}};
    std::string referrer = text.substr(end + 1);
    // Only the first newline separates; a referrer holding control characters is cleared, as
    // HandOverText would have left it out.
    if (HasControlCharacter(referrer))
        referrer.clear();
    return {text.substr(0, end), referrer};
}

std::string InstanceSocketPath()
{
    const QString settings = SettingsFolder();
    // The socket is named by the first 16 hex digits of the SHA-1 of the settings folder's path,
    // so two settings folders give two sockets and two running programs.
    const QByteArray name = QCryptographicHash::hash(settings.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise the socket lives under the settings
    // folder.
    const QString folder = runtime.startsWith('/') ? runtime + "/kalvo-downloader" : settings + "/instance";
    return (folder + "/kalvo-" + name + ".socket").toStdString();
}

THandOverAnswer HandOver(const std::string& socketPath, const std::string& text, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath));
    // A missing or refusing server means none runs; any other failure to connect, such as a
    // timeout, counts as a running program that does not answer.
    if (!socket.waitForConnected(int(timeout.count()))) {
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
                   ? THandOverAnswer::NoServer
                   : THandOverAnswer::NoAnswer;
    }
    // Sending size + 1 bytes includes the zero that ends c_str, which is the end mark the reader
    // looks for.
    socket.write(text.c_str(), qint64(text.size() + 1));
    // One deadline covers both the write and the wait for the answer, so the exchange after
    // connecting takes at most timeout.
    QDeadlineTimer deadline(timeout);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    // Waits until one answer byte arrives, the time runs out or the server closes.
    while (socket.bytesAvailable() < 1 && !deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(int(deadline.remainingTime()));
    char answer = 0;
    if (socket.read(&answer, 1) != 1)
        return THandOverAnswer::NoAnswer;
    // Any byte other than kTaken counts as a refusal.
    return answer == kTaken ? THandOverAnswer::Taken : THandOverAnswer::Refused;
}

TInstanceManager::TInstanceManager(std::string socketPath) : socketPath_(std::move(socketPath)) {}

TInstanceManager::~TInstanceManager() = default;

bool TInstanceManager::Listening() const
{
    return server_ && server_->isListening();
}

TInstanceCheck TInstanceManager::Check(const std::string& text)
{
    // A failure on the way never lets this start run beside another.
    TInstanceCheck check{TInstanceCheck::Failed, "The single-instance socket cannot be opened:", socketPath_};
    Contain("single-instance check", [&] {
        const std::string folder = FolderOf(socketPath_);
        if (const std::string problem = MakePrivateFolder(folder); !problem.empty()) {
            check = {TInstanceCheck::Failed, "The folder of the single-instance socket cannot be used:", problem};
            return;
        }
        // Starts take turns: one start's check is over before the next begins.
        std::unique_ptr<TFileLock> lock;
        const QDeadlineTimer deadline(Timeout);
        // Polls every 20 ms until the lock is held or Timeout runs out.
        while (!(lock = TFileLock::TryLock(socketPath_ + ".lock")) && !deadline.hasExpired())
            QThread::msleep(20);
        if (!lock) {
            check = {TInstanceCheck::Failed, "Another start of Kalvo Downloader did not finish in time.", text};
            return;
        }
        // The lock stays held through the hand-over and Listen, and is released when the lambda
        // ends, so the next start finds the new server.
        switch (HandOver(socketPath_, text, Timeout)) {
        case THandOverAnswer::Taken: check = {TInstanceCheck::HandedOver, "", ""}; break;
        case THandOverAnswer::Refused:
            check = {TInstanceCheck::Failed, "The running Kalvo Downloader did not take the address:", text};
            break;
        case THandOverAnswer::NoAnswer:
            check = {TInstanceCheck::Failed,
                     "The running Kalvo Downloader did not answer in time; not handed over:", text};
            break;
        case THandOverAnswer::NoServer: check = Listen(); break;
        }
    });
    return check;
}

// Nobody answers: a socket left behind is removed and this program listens.
TInstanceCheck TInstanceManager::Listen()
{
    const QString path = QString::fromStdString(socketPath_);
    // Reached only under the lock and after HandOver found no server, so the file removed here
    // belongs to no live listener.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    // The option limits access to the socket to its owning user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        const std::string error = server_->errorString().toStdString();
        server_.reset();
        return {TInstanceCheck::Failed, "The single-instance socket cannot be opened:", socketPath_ + ": " + error};
    }
    // Connected only after listen succeeds; a failed listen leaves server_ null, so Listening is
    // false.
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { AcceptConnections(); });
    return {};
}

void TInstanceManager::AcceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Parenting to the manager bounds the socket's life by it; deleteLater on disconnect frees
        // it sooner.
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(*socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the context of the single shot, so the timer cannot fire on a socket
        // already deleted.
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
        // Read is called at once, because data may already be waiting from before readyRead was
        // connected.
        Read(*socket);
    }
}

void TInstanceManager::Read(QLocalSocket& socket)
{
    Contain("procedure TInstanceManager.WndProc", [&] {
        // After the answer is written, further bytes are read and discarded.
        if (socket.property("answered").toBool()) {
            socket.readAll();
            return;
        }
        // Partial texts build up in a property of the socket, so each connection keeps its own
        // buffer across readyRead calls.
        QByteArray received = socket.property("received").toByteArray() + socket.readAll();
        const qsizetype end = received.indexOf('\0');
        // Waiting goes on while no zero has come and the text is within kMaxTextBytes; a longer
        // text with no zero falls through and is refused.
        if (end < 0 && received.size() <= kMaxTextBytes) {
            socket.setProperty("received", received);
            return;
        }
        if (end >= 0 && SenderGone(socket)) {
            socket.abort();
            return;
        }
        // Only a whole text of a sensible length is taken.
        const bool taken = end >= 0 && end <= kMaxTextBytes && Receive(received.left(end).toStdString());
        socket.setProperty("received", QByteArray());
        socket.setProperty("answered", true);
        socket.write(taken ? &kTaken : &kRefused, 1);
        socket.flush();
        socket.disconnectFromServer();
    });
}

bool TInstanceManager::Receive(const std::string& text)
{
    // LastText records every text received, whether it is handled now or kept.
    LastText = text;
    if (handler_)
        return handler_(text);
    // Kept until the handler exists.
    pending_.push_back(text);
    // Kept texts are answered as taken before they are handled.
    return true;
}

void TInstanceManager::SetHandler(THandler handler)
{
    handler_ = std::move(handler);
    if (pending_.empty() || !handler_)
        return;
    // Handled on a later turn of the event loop, not inside SetHandler. The swap empties pending_
    // first, so texts that arrive meanwhile go straight to the handler, and the test of handler_
    // covers it being cleared before the call.
    QTimer::singleShot(0, this, [this] {
        std::vector<std::string> texts;
        texts.swap(pending_);
        for (const std::string& text : texts)
            if (handler_)
                handler_(text);
    });
}

}  // namespace kalvo
