/*
 * Keeps idle connected sockets in a list ordered by parking time, each tagged with a unique id so
 * that its callbacks and the timer can find it later. Park replaces a socket's callbacks with ones
 * that drop it on data or close, trims the list to the limits and aims a single-shot timer at the
 * oldest entry's expiry. Take hands back the newest live match. Dropped sockets are aborted and
 * moved to closed_, which a queued call on the timer's thread empties from the event loop.
 */
#include "net/ConnectionPool.h"

#include "net/WSocket.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace kalvo {

namespace {

// Created by the first Instance call on the main thread and deleted by the post routine.
TConnectionPool* mainPool = nullptr;

void DestroyMainPool()
{
    delete mainPool;
    mainPool = nullptr;
}

void ClearCallbacks(TWSocket& socket)
{
    socket.OnDnsLookupDone = socket.OnSessionConnected = socket.OnDataAvailable = socket.OnDataSent =
        socket.OnSessionClosed = socket.OnSessionAvailable = nullptr;
    socket.OnChangeState = nullptr;
    socket.OnError = nullptr;
    socket.OnBgException = nullptr;
}

}  // namespace

TConnectionPool* TConnectionPool::Instance()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    if (!mainPool) {
        mainPool = new TConnectionPool;
        // Before the event dispatcher goes, so the sockets close cleanly.
        qAddPostRoutine(DestroyMainPool);
    }
    return mainPool;
}

TConnectionPool::TConnectionPool() : timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    // Each expiry closes every entry past its lifetime, then aims the timer at the next oldest.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        DropExpired();
        ArmTimer();
    });
}

TConnectionPool::~TConnectionPool()
{
    Clear();
    // Clear leaves every dropped socket in closed_; they are destroyed here with the pool rather
    // than from the event loop.
    closed_.clear();
}

void TConnectionPool::Park(const std::string& key, std::unique_ptr<TWSocket> socket)
{
    // A socket that is not connected is destroyed on return instead of being parked.
    if (!socket || socket->State() != wsConnected)
        return;
    // Ids only grow, so a callback that outlives its entry finds no match in Drop and does
    // nothing.
    const uint64_t id = ++nextId_;
    ClearCallbacks(*socket);
    // An idle connection has nothing to say: anything it sends, or its end, drops it.
    socket->OnDataAvailable = [this, id](TWSocket* s, uint16_t) {
        // Reading consumes the pending data; any byte received drops the connection.
        char unexpected[512];
        if (s->Receive(unexpected, sizeof unexpected) > 0)
            Drop(id);
    };
    socket->OnSessionClosed = [this, id](TWSocket*, uint16_t) { Drop(id); };
    // Appending keeps idle_ oldest first, which DropExpired, Limit and ArmTimer rely on.
    idle_.push_back({key, std::move(socket), std::chrono::steady_clock::now(), id});
    Limit(key);
    ArmTimer();
}

std::unique_ptr<TWSocket> TConnectionPool::Take(const std::string& key)
{
    DropExpired();
    // Searching from the back finds the most recently parked connection; entries whose socket is
    // no longer connected are skipped, not dropped.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->key != key || it->socket->State() != wsConnected)
            continue;
        std::unique_ptr<TWSocket> socket = std::move(it->socket);
        // std::next(it).base() turns the reverse iterator into the forward iterator of the same
        // element.
        idle_.erase(std::next(it).base());
        ClearCallbacks(*socket);
        ++reused_;
        return socket;
    }
    return nullptr;
}

void TConnectionPool::Clear()
{
    while (!idle_.empty())
        Drop(idle_.front().id);
}

// Closes a parked connection. The socket object goes from the event loop: a
// drop may come from inside one of its own callbacks.
void TConnectionPool::Drop(uint64_t id)
{
    const auto it = std::find_if(idle_.begin(), idle_.end(), [id](const TIdle& idle) { return idle.id == id; });
    if (it == idle_.end())
        return;
    std::unique_ptr<TWSocket> socket = std::move(it->socket);
    idle_.erase(it);
    ClearCallbacks(*socket);
    socket->Abort();
    closed_.push_back(std::move(socket));
    // Only the first socket put into an empty closed_ queues the clearing call; sockets dropped
    // before it runs join the same batch.
    if (closed_.size() == 1)
        QMetaObject::invokeMethod(
            timer_.get(), [this] { closed_.clear(); }, Qt::QueuedConnection);
}

void TConnectionPool::DropExpired()
{
    const auto oldest = std::chrono::steady_clock::now() - kIdleLifetime;
    // Because idle_ is oldest first, the loop stops at the first entry still within its lifetime.
    while (!idle_.empty() && idle_.front().since <= oldest)
        Drop(idle_.front().id);
}

// Keeps at most kPerKey connections for `key` and kTotal in all, dropping the oldest.
void TConnectionPool::Limit(const std::string& key)
{
    const auto sameKey = [&key](const TIdle& idle) { return idle.key == key; };
    // find_if returns the key's earliest entry, so the oldest goes; e.g. parking a seventeenth
    // connection for one key drops that key's oldest.
    while (size_t(std::count_if(idle_.begin(), idle_.end(), sameKey)) > kPerKey)
        Drop(std::find_if(idle_.begin(), idle_.end(), sameKey)->id);
    while (idle_.size() > kTotal)
        Drop(idle_.front().id);
}

void TConnectionPool::ArmTimer()
{
    if (idle_.empty()) {
        timer_->stop();
        return;
    }
    // Time left until the oldest entry expires, at least 1 ms, so an entry already due still fires
    // the timer on the next pass of the event loop.
    const auto due = idle_.front().since + kIdleLifetime - std::chrono::steady_clock::now();
    timer_->start(std::max<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(due),
                                                      std::chrono::milliseconds(1)));
}

}  // namespace kalvo
