#include "engine/RangeTakeOver.h"

#include <algorithm>
#include <limits>

namespace kalvo {

namespace {

int64_t BytesLeft(const TRunningRange& r)
{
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

std::optional<TRangeSplit> PlanTakeOver(const std::vector<TRunningRange>& ranges, int64_t minimumRangeSize)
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
        if (TimeLeft(r) > TimeLeft(b) || (TimeLeft(r) == TimeLeft(b) && BytesLeft(r) > BytesLeft(b)))
            best = i;
    }
    if (!best)
        return std::nullopt;
    const int64_t half = BytesLeft(ranges[*best]) / 2;
    if (half < std::max<int64_t>(1, minimumRangeSize))
        return std::nullopt;
    return TRangeSplit{*best, ranges[*best].EndByte + 1 - half};
}

std::optional<int64_t> PlanMoveOff(const TRunningRange& range, int64_t keepMilliseconds, int64_t minimumRangeSize)
{
    const int64_t keep = std::max<int64_t>(0, range.BytesPerSecond) * keepMilliseconds / 1000;
    const int64_t splitAt = range.NextByte + keep;
    if (range.EndByte + 1 - splitAt < std::max<int64_t>(1, minimumRangeSize))
        return std::nullopt;
    return splitAt;
}

bool FarSlower(int64_t rate, std::vector<int64_t> others)
{
    std::erase_if(others, [](int64_t r) { return r <= 0; });
    if (others.empty() || rate <= 0)
        return false;
    const auto middle = others.begin() + std::ptrdiff_t(others.size() / 2);
    std::nth_element(others.begin(), middle, others.end());
    double median = double(*middle);
    if (others.size() % 2 == 0)
        median = (median + double(*std::max_element(others.begin(), middle))) / 2.0;
    return double(rate) * 4.0 < median;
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
    slowSince_ = std::move(still);
    return slow;
}

}  // namespace kalvo
