// The transfer rate and time left of a running download, over a sliding
// window of byte-count samples.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace kalvo {

// One sample: the transferred byte count at a moment of local time.
struct TByteCount {
    int64_t Count = 0;
    int32_t Time = 0;  // milliseconds since midnight
    int32_t Date = 0;  // day number, 1 January of year 1 being day 1

    // A sample of `count` taken at `moment`.
    static TByteCount Create(int64_t count, const QDateTime& moment);
};

// Bytes per second of `bytes` moved in `milliseconds`, rounded; 0 when no
// time passed or nothing moved.
int64_t RatePerSecond(int64_t bytes, int64_t milliseconds);

// Milliseconds of the monotonic clock, for measuring spans within a run.
int64_t SteadyMilliseconds();

class TTransferSpeed {
public:
    // Gives the current time (UTC: no time-zone look-up, no jump at a change of summer time); tests set their own.
    using Clock = std::function<QDateTime()>;

    // The window never holds more than numberOfValuesToMeasureOn - 2 samples.
    explicit TTransferSpeed(int32_t numberOfValuesToMeasureOn, Clock clock = QDateTime::currentDateTimeUtc);

    // Adds a sample of the job's total byte count and recomputes RateText:
    // KiB per second over the window with one decimal, "N/A" with one sample.
    void Update(int64_t currentTransferCount);
    // The estimated time left for `bytesLeft` at the window's rate, as
    // "HH:MM:SS"; "N/A" without a rate.
    std::string TimeLeft(int64_t bytesLeft) const;

    const std::string& RateText() const { return rateText_; }
    // Bytes per second over the window; 0 with fewer than two samples.
    double BytesPerSecond() const;
    const std::deque<TByteCount>& Samples() const { return samples_; }
    int32_t NumberOfValuesToMeasureOn() const { return numberOfValuesToMeasureOn_; }

private:
    // Milliseconds between the oldest and the newest sample, across midnight too.
    int64_t WindowMilliseconds() const;
    int64_t WindowBytes() const;

    const int32_t numberOfValuesToMeasureOn_;
    const Clock clock_;
    std::deque<TByteCount> samples_;  // oldest first
    std::string rateText_ = "N/A";
};

}  // namespace kalvo
