/*
 * Runs every lookup through Resolve on one shared pool of at most kNameLookupThreads threads.
 * Under a single mutex, Resolve first waits while the same host is in underWay, then returns an
 * unexpired kept answer, or marks the host, drops the lock for getaddrinfo, and afterwards keeps a
 * successful answer and wakes every waiter. CachedNameAnswer and ForgetNameAnswers work on the
 * same map under the same mutex, while the atomic counter is read without it.
 */
#include "net/NameLookup.h"

#include "net/WSocket.h"

#include <QThreadPool>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netdb.h>
#include <set>

namespace kalvo {

namespace {

using TClock = std::chrono::steady_clock;

struct TKeptAnswer {
    TNameAnswer answer;
    // After this moment FreshAnswer ignores the entry, but it stays in the map until overwritten
    // or cleared.
    TClock::time_point until;
};

// Shared by the pool's threads. Never destroyed: a lookup may still be
// running while the program ends.
struct TNameCache {
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, TKeptAnswer> answers;
    // Hosts whose getaddrinfo is running with the mutex released; a second Resolve for such a host
    // blocks on `answered`.
    std::set<std::string> underWay;
    std::atomic<int64_t> lookups{0};
};

TNameCache& Cache()
{
    static auto* cache = new TNameCache;
    return *cache;
}

QThreadPool& Pool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(kNameLookupThreads);
        return made;
    }();
    return *pool;
}

// The caller must hold cache.mutex.
std::optional<TNameAnswer> FreshAnswer(TNameCache& cache, const std::string& host)
{
    const auto kept = cache.answers.find(host);
    if (kept == cache.answers.end() || kept->second.until < TClock::now())
        return std::nullopt;
    return kept->second.answer;
}

TNameAnswer AskResolver(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    TNameAnswer answer;
    answer.Error = WSocketErrorFromResolver(rc, errno);
    for (addrinfo* p = rc == 0 ? found : nullptr; p; p = p->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, text, sizeof text);
        if (std::find(answer.Addresses.begin(), answer.Addresses.end(), text) == answer.Addresses.end())
            answer.Addresses.emplace_back(text);
    }
    if (found)
        ::freeaddrinfo(found);
    return answer;
}

// On a pool thread: the kept answer, the answer of a lookup under way, or a new one.
TNameAnswer Resolve(const std::string& host)
{
    TNameCache& cache = Cache();
    std::unique_lock lock(cache.mutex);
    cache.answered.wait(lock, [&] { return !cache.underWay.contains(host); });
    if (std::optional<TNameAnswer> kept = FreshAnswer(cache, host))
        return *kept;
    cache.underWay.insert(host);
    // Other hosts can be looked up and cached while this resolver call blocks.
    lock.unlock();
    TNameAnswer answer = AskResolver(host);
    ++cache.lookups;
    lock.lock();
    cache.underWay.erase(host);
    // A failure is not kept: the next try asks again.
    if (answer.Error == 0 && !answer.Addresses.empty())
        cache.answers[host] = {answer, TClock::now() + kNameAnswerLifetime};
    // Waiters for any host wake and recheck their own predicate. After a failed lookup they find
    // nothing kept and start their own lookup.
    cache.answered.notify_all();
    return answer;
}

}  // namespace

std::optional<TNameAnswer> CachedNameAnswer(const std::string& host)
{
    TNameCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    return FreshAnswer(cache, host);
}

void LookUpName(const std::string& host, std::function<void(const TNameAnswer&)> done)
{
    // `done` runs on the pool thread, not on the caller's.
    Pool().start([host, done = std::move(done)] { done(Resolve(host)); });
}

int64_t NameLookupsMade()
{
    return Cache().lookups;
}

void ForgetNameAnswers()
{
    TNameCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    cache.answers.clear();
}

}  // namespace kalvo
