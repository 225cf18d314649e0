/*
 * Measures a transfer's speed over a sliding window of byte-count samples taken at clock times.
 * Update drops the oldest sample to keep the window at numberOfValuesToMeasureOn - 2, adds the new
 * one and rebuilds the KiB/s text; BytesPerSecond and TimeLeft reuse the same oldest-to-newest
 * difference. Each sample keeps a day number plus milliseconds of the day, so a window that
 * crosses midnight still measures correctly.
 */
#include "engine/TransferSpeed.h"

#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kalvo {

int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t RatePerSecond(int64_t bytes, int64_t milliseconds)
{
    if (milliseconds <= 0 || bytes <= 0)
        return 0;
    // Adding 0.5 before truncating rounds to nearest: 2 bytes in 3 ms gives 666.67 + 0.5, kept as
    // 667.
    return int64_t(double(bytes) * 1000.0 / double(milliseconds) + 0.5);
}

namespace {

constexpr int64_t MillisecondsPerDay = 24 * 60 * 60 * 1000;
const std::string NotAvailable = "N/A";

// One decimal with the locale's separator and no group separators.
std::string OneDecimal(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 1).toStdString();
}

}  // namespace

TByteCount TByteCount::Create(int64_t count, const QDateTime& moment)
{
    // Subtracting the Julian day before 1 January of year 1 makes that date day 1.
    static const qint64 dayBeforeYearOne = QDate(1, 1, 1).toJulianDay() - 1;
    return TByteCount{count, moment.time().msecsSinceStartOfDay(),
                      int32_t(moment.date().toJulianDay() - dayBeforeYearOne)};
}

TTransferSpeed::TTransferSpeed(int32_t numberOfValuesToMeasureOn, Clock clock)
    : numberOfValuesToMeasureOn_(numberOfValuesToMeasureOn), clock_(std::move(clock))
{}

int64_t TTransferSpeed::WindowMilliseconds() const
{
    const TByteCount& oldest = samples_.front();
    const TByteCount& newest = samples_.back();
    // Example: oldest at day 10, 86 399 000 ms, and newest at day 11, 1 000 ms, gives 86 400 000 +
    // (1 000 - 86 399 000) = 2 000 ms.
    return (int64_t(newest.Date) - oldest.Date) * MillisecondsPerDay + (int64_t(newest.Time) - oldest.Time);
}

int64_t TTransferSpeed::WindowBytes() const
{
    return samples_.back().Count - samples_.front().Count;
}

void TTransferSpeed::Update(int64_t currentTransferCount)
{
    Contain("procedure TTransferSpeed.Update(CurrentTransferCount: integer)", [&] {
        // Popping before pushing keeps the size at numberOfValuesToMeasureOn - 2. With a value of
        // 2 or less, the test holds whenever a sample exists, so only the newest sample is kept
        // and the text stays N/A.
        if (!samples_.empty() && int64_t(samples_.size()) >= int64_t(numberOfValuesToMeasureOn_) - 2)
            samples_.pop_front();
        samples_.push_back(TByteCount::Create(currentTransferCount, clock_()));
        if (samples_.size() < 2) {
            rateText_ = NotAvailable;
            return;
        }
        const int64_t milliseconds = WindowMilliseconds();
        // Two samples in the same millisecond would divide by zero; the sample just pushed stays
        // in the window and rateText_ keeps its old value.
        if (milliseconds == 0)
            throw std::domain_error("no time elapsed over the window");
        // Bytes per millisecond times 1000 gives bytes per second, and dividing by 1024 gives KiB:
        // 2048 bytes over 500 ms gives 4.0.
        rateText_ = OneDecimal(double(WindowBytes()) / double(milliseconds) * 1000.0 / 1024.0);
    });
}

double TTransferSpeed::BytesPerSecond() const
{
    const int64_t milliseconds = samples_.size() < 2 ? 0 : WindowMilliseconds();
    return milliseconds <= 0 ? 0.0 : double(WindowBytes()) / (double(milliseconds) / 1000.0);
}

std::string TTransferSpeed::TimeLeft(int64_t bytesLeft) const
{
    std::string result = NotAvailable;
    Contain("function TTransferSpeed.TimeLeft(BytesLeft: integer): string", [&] {
        if (samples_.size() < 2 || bytesLeft <= 0)
            return;
        const int64_t milliseconds = WindowMilliseconds();
        if (milliseconds == 0)
            return;
        const double bytesPerSecond = double(WindowBytes()) / (double(milliseconds) / 1000.0);
        if (bytesPerSecond == 0)
            return;
        // Clamped so that an almost stalled transfer cannot overflow the count.
        const double seconds = std::nearbyint(double(bytesLeft) / bytesPerSecond);
        const double limit = double(std::numeric_limits<int32_t>::max());
        result = SecondsToTimeString(int64_t(std::clamp(seconds, -limit, limit)));
    });
    return result;
}

}  // namespace kalvo
