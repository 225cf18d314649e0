// When a mirror that failed may be tried again in the same download: after a
// back-off that doubles with each failure (2 s, 4 s, ... at most 60 s), and
// not after its third failure, which leaves it to the download's own retries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace kalvo {

class TMirrorBackOff {
public:
    static constexpr int64_t kFirstDelayMs = 2000;
    static constexpr int64_t kLongestDelayMs = 60000;
    static constexpr int kMostFailures = 3;

    // Milliseconds to wait after the n-th failure in a row (n >= 1).
    static int64_t Delay(int failures);

    // The mirror named by `key` failed at `nowMs`.
    void Failed(const void* key, int64_t nowMs);
    // When the mirror may be tried again; nullopt when it never failed or
    // failed kMostFailures times.
    std::optional<int64_t> DueAt(const void* key) const;

private:
    struct TFailures {
        int Count = 0;
        int64_t LastMs = 0;
    };
    std::map<const void*, TFailures> failures_;
};

}  // namespace kalvo
