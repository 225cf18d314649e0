/*
 * Decides how the bytes still to fetch are shared among running connections. PlanTakeOver picks
 * the range with the most time left and cuts off its end for a free connection. PlanMoveOff cuts a
 * range a little past where a slow connection is. FarSlower and TSlowConnectionWatch mark
 * connections that stay under half the fastest rate. Everything here only computes; the caller
 * applies the cuts.
 */
#include "engine/RangeTakeOver.h"

#include <algorithm>
#include <limits>

namespace kalvo {

namespace {

int64_t BytesLeft(const TRunningRange& r)
{
    // Clamped at 0, so a range whose NextByte has passed EndByte counts as finished.
    return std::max<int64_t>(0, r.EndByte - r.NextByte + 1);
}

// Milliseconds the range still needs; unknown rates last longest.
double TimeLeft(const TRunningRange& r)
{
    if (r.BytesPerSecond <= 0)
        return std::numeric_limits<double>::infinity();
    return double(BytesLeft(r)) * 1000.0 / double(r.BytesPerSecond);
}

}  // namespace

std::optional<TRangeSplit> PlanTakeOver(const std::vector<TRunningRange>& ranges, int64_t takerRate,
                                        int64_t minimumRangeSize)
{
    std::optional<size_t> best;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (BytesLeft(ranges[i]) == 0)
            continue;
        if (!best) {
            best = i;
            continue;
        }
        const TRunningRange &r = ranges[i], &b = ranges[*best];
        // Infinite times compare equal, so among ranges of unknown rate the one with more bytes
        // left wins.
        if (TimeLeft(r) > TimeLeft(b) || (TimeLeft(r) == TimeLeft(b) && BytesLeft(r) > BytesLeft(b)))
            best = i;
    }
    if (!best)
        return std::nullopt;
    const TRunningRange& runner = ranges[*best];
    const int64_t left = BytesLeft(runner);
    int64_t share = left / 2;
    // Example: 1000 bytes left, a taker at 300 B/s and a runner at 100 B/s give a share of 750.
    // Both connections then finish in 2.5 s.
    if (takerRate > 0 && runner.BytesPerSecond > 0)
        share = int64_t(double(left) * double(takerRate) / double(takerRate + runner.BytesPerSecond));
    // A share of every byte left would leave the runner an empty range.
    if (share < std::max<int64_t>(1, minimumRangeSize) || share >= left)
        return std::nullopt;
    return TRangeSplit{*best, runner.EndByte + 1 - share};
}

std::optional<int64_t> PlanMoveOff(const TRunningRange& range, int64_t keepMilliseconds, int64_t minimumRangeSize)
{
    const int64_t keep = std::max<int64_t>(0, range.BytesPerSecond) * keepMilliseconds / 1000;
    const int64_t splitAt = range.NextByte + keep;
    if (range.EndByte + 1 - splitAt < std::max<int64_t>(1, minimumRangeSize))
        return std::nullopt;
    return splitAt;
}

bool FarSlower(int64_t rate, const std::vector<int64_t>& others)
{
    const int64_t fastest = others.empty() ? 0 : *std::max_element(others.begin(), others.end());
    return rate > 0 && fastest > 0 && rate * 2 < fastest;
}

std::vector<const void*> TSlowConnectionWatch::Sample(const std::map<const void*, bool>& farSlower, int64_t nowMs)
{
    std::map<const void*, int64_t> still;
    std::vector<const void*> slow;
    for (const auto& [key, slowNow] : farSlower) {
        if (!slowNow)
            continue;
        const auto known = slowSince_.find(key);
        const int64_t since = known == slowSince_.end() ? nowMs : known->second;
        still[key] = since;
        if (nowMs - since >= holdMilliseconds_)
            slow.push_back(key);
    }
    // Replacing the map drops every key not slow in this sample, so a break restarts its hold
    // time.
    slowSince_ = std::move(still);
    return slow;
}

}  // namespace kalvo
