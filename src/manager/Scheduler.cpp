/*
 * Turns the schedule settings into start and stop events. A timer calls Decide every minute, and
 * Decide checks the current day count against the date range, the enabled weekdays and the time
 * window. It calls OnSchedulerStart or OnSchedulerStop only when active_ changes. Moments are day
 * counts held as doubles: the whole part is the day and the fraction is the time of day.
 */
#include "manager/Scheduler.h"

#include "core/ReportError.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <cmath>
#include <cstdint>

namespace kalvo {

namespace {

constexpr int CheckInterval = 60000;
constexpr double MsPerDay = 86400000.0;

// The time of day of a moment in whole milliseconds. Comparing whole
// milliseconds keeps a tick at exactly the start time inside the window,
// which the rounding of a day count's fraction would not always do.
int64_t TimeOfDayMs(double moment)
{
    // The modulo turns a fraction that rounds up to a whole day into 0. For example, 0.75 gives
    // 64800000, which is 18:00.
    return std::llround((moment - std::floor(moment)) * MsPerDay) % int64_t(MsPerDay);
}

int64_t WholeDay(double moment)
{
    return int64_t(std::floor(moment));
}

}  // namespace

int DayOfWeek(double days)
{
    // Day 0 (30 December 1899) was a Saturday.
    const int64_t day = WholeDay(days);
    // The double modulo keeps negative days in range. Day 0 gives 7, day 1 gives 1 and day -1
    // gives 6.
    return int(((day + 6) % 7 + 7) % 7) + 1;
}

TScheduler::TScheduler(Clock clock) : clock_(std::move(clock))
{
    timer_.setInterval(CheckInterval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { OnTimer(); });
    timer_.start();
}

void TScheduler::LoadFromSettings()
{
    // The last day when the range has no end: 31 December 2999.
    static const double NoEnd = DayCountFromQt(QDateTime(QDate(2999, 12, 31), QTime(0, 0)));
    // The current moment is passed as the default of each date read.
    const double now = clock_();
    for (size_t day = 0; day < Days.size(); ++day)
        Days[day] = ReadSetting(setting::ScheduledWeekly[day]);
    RecurrenceStart = ReadDateTime(section::Options, key::ScheduledRecurrence_StartTime, now);
    RecurrenceEnd = ReadSetting(setting::ScheduledRecurrence_NoEnd)
                        ? NoEnd
                        : ReadDateTime(section::Options, key::ScheduledRecurrence_EndTime, now);
    StartTime = ReadDateTime(section::Options, key::StartTime, now);
    EndTime = ReadDateTime(section::Options, key::EndTime, now);
    if (ReadSetting(setting::UseSchedule))
        EnableScheduler();
    else
        DisableScheduler();
}

void TScheduler::EnableScheduler()
{
    Contain("procedure TScheduler.EnableScheduler", [&] {
        disabled_ = false;
        // Decides at once instead of waiting up to a minute for the timer.
        Decide();
    });
}

void TScheduler::OnTimer()
{
    Contain("procedure TScheduler.OnTimer(Sender : TObject);", [&] { Decide(); });
}

void TScheduler::Decide()
{
    if (disabled_)
        return;
    const double now = clock_();
    const int64_t today = WholeDay(now);
    // Outside the date range, Decide returns without touching active_ or calling either callback.
    if (WholeDay(RecurrenceStart) > today || WholeDay(RecurrenceEnd) < today)
        return;
    const int64_t t = TimeOfDayMs(now), start = TimeOfDayMs(StartTime), end = TimeOfDayMs(EndTime);
    const int weekday = DayOfWeek(now);
    // Weekdays wrap, so the day before 1 is 7.
    const int yesterday = weekday == 1 ? 7 : weekday - 1;
    const bool sameDay = start <= t && DayOn(weekday) && t <= end;
    // A window that crosses midnight (end before start) continues into the next day, counted
    // against the weekday before. With start 22:00 and end 02:00, 01:00 the day after an enabled
    // day is inside.
    const bool afterMidnight = t <= start && t <= end && DayOn(yesterday) && end < start;
    if (sameDay || afterMidnight) {
        if (!active_) {
            active_ = true;
            if (OnSchedulerStart)
                OnSchedulerStart();
        }
    } else if (active_) {
        active_ = false;
        if (OnSchedulerStop)
            OnSchedulerStop();
    }
}

}  // namespace kalvo
