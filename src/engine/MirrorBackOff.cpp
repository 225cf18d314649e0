/*
 * Counts failures per key with the time of the last one, and derives the retry time from that time
 * plus a delay that doubles with each failure.
 */
#include "engine/MirrorBackOff.h"

#include <algorithm>

namespace kalvo {

int64_t TMirrorBackOff::Delay(int failures)
{
    int64_t delay = kFirstDelayMs;
    // For example, 1 failure gives 2000 ms, 2 give 4000 ms and 3 give 8000 ms; 6 reach 64000,
    // which min cuts to 60000.
    for (int i = 1; i < failures && delay < kLongestDelayMs; ++i)
        delay *= 2;
    return std::min(delay, kLongestDelayMs);
}

void TMirrorBackOff::Failed(const void* key, int64_t nowMs)
{
    TFailures& f = failures_[key];
    ++f.Count;
    f.LastMs = nowMs;
}

std::optional<int64_t> TMirrorBackOff::DueAt(const void* key) const
{
    const auto found = failures_.find(key);
    // From the third failure on, there is no due time.
    if (found == failures_.end() || found->second.Count >= kMostFailures)
        return std::nullopt;
    return found->second.LastMs + Delay(found->second.Count);
}

}  // namespace kalvo
