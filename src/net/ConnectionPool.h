// Idle HTTP connections kept open for the next request to the same server.
//
// After a reply whose body was read to its stated end over a connection the
// server keeps open, the HTTP client parks the connection here under a key
// that names everything the connection is bound to (scheme, server, port,
// proxy, TLS settings). The next request with the same key takes it instead
// of looking the name up and connecting (and, over https, shaking hands)
// again. A parked connection that the server closes, or on which it sends
// anything, is dropped at once; one idle longer than kIdleLifetime is closed.
// At most kPerKey connections are kept per key and kTotal in all (the oldest
// goes first). Only the program's main thread keeps connections; the pool is
// emptied when the application object is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace kalvo {

class TWSocket;

class TConnectionPool {
public:
    static constexpr std::chrono::seconds kIdleLifetime{15};
    static constexpr size_t kPerKey = 16;
    static constexpr size_t kTotal = 64;

    // The main thread's pool; nullptr on other threads or without an application object.
    static TConnectionPool* Instance();

    TConnectionPool();
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // Keeps a connected socket for the next request with `key`; its callbacks are replaced.
    void Park(const std::string& key, std::unique_ptr<TWSocket> socket);
    // The most recently parked open connection for `key` (its callbacks cleared), or nullptr.
    std::unique_ptr<TWSocket> Take(const std::string& key);
    // Connections parked now.
    size_t IdleCount() const { return idle_.size(); }
    // Connections taken from the pool so far (each one a connection not opened).
    int64_t Reused() const { return reused_; }
    // Closes every parked connection.
    void Clear();

private:
    struct TIdle {
        std::string key;
        std::unique_ptr<TWSocket> socket;
        std::chrono::steady_clock::time_point since;
        uint64_t id;
    };
    void Drop(uint64_t id);
    void DropExpired();
    void Limit(const std::string& key);
    void ArmTimer();

    std::list<TIdle> idle_;  // oldest first
    // Closed sockets waiting to be destroyed from the event loop (or with the pool).
    std::vector<std::unique_ptr<TWSocket>> closed_;
    std::unique_ptr<QTimer> timer_;
    uint64_t nextId_ = 0;
    int64_t reused_ = 0;
};

}  // namespace kalvo
