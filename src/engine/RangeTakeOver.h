// Range take-over: how a download job shares the bytes still to fetch once
// there is no unstarted range left. A connection that finished takes the
// running range that needs the most time, and a connection far slower than
// another mirror gives up the rest of its range. Pure functions
// and one small watcher; the job applies what they decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kalvo {

// A range whose connection is running.
struct TRunningRange {
    int64_t NextByte = 0;        // first byte of the range not on disk yet
    int64_t EndByte = 0;         // last byte of the range (inclusive)
    int64_t BytesPerSecond = 0;  // the connection's own rate; 0 while unknown
};

// Where a running range is cut: it ends at SplitAt - 1, and a new range
// begins at SplitAt.
struct TRangeSplit {
    size_t Index = 0;  // of the running range in the list given
    int64_t SplitAt = 0;
    bool operator==(const TRangeSplit&) const = default;
};

// The range with the most time left at its own rate (a range of unknown rate
// counts as the slowest; ties go to the most bytes left) gives up its end to
// a connection of `takerRate` bytes per second: a share of the bytes left in
// proportion to the two rates, so that both end together (half when either
// rate is unknown), when that share holds at least `minimumRangeSize` bytes.
std::optional<TRangeSplit> PlanTakeOver(const std::vector<TRunningRange>& ranges, int64_t takerRate,
                                        int64_t minimumRangeSize);

// Where a range is cut when its connection moves off a slow mirror: after
// what it fetches in `keepMilliseconds` at its rate, when the bytes after
// that hold at least `minimumRangeSize`.
std::optional<int64_t> PlanMoveOff(const TRunningRange& range, int64_t keepMilliseconds, int64_t minimumRangeSize);

// Finds connections that stay far slower than another mirror for
// `holdMilliseconds` without a break. Keys name the connections.
class TSlowConnectionWatch {
public:
    explicit TSlowConnectionWatch(int64_t holdMilliseconds) : holdMilliseconds_(holdMilliseconds) {}

    // One sample at `nowMs`: for each running connection, whether it is far
    // slower now (FarSlower). Returns the keys slow for the whole hold time;
    // keys not sampled are forgotten.
    std::vector<const void*> Sample(const std::map<const void*, bool>& farSlower, int64_t nowMs);

private:
    int64_t holdMilliseconds_;
    std::map<const void*, int64_t> slowSince_;
};

// True when `rate` is under half the fastest of `others` (rates of 0 are
// unknown and left out; with no known other rate nothing is slow).
bool FarSlower(int64_t rate, const std::vector<int64_t>& others);

}  // namespace kalvo
