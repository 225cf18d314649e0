// The daily download window: on ticked weekdays, within a range of dates,
// downloading may run between a start and an end time of day. The scheduler
// only decides when the window opens and closes; its owner starts and pauses
// the downloads from the two events.
#pragma once

#include "manager/DateTimeText.h"

#include <QTimer>

#include <array>
#include <functional>

namespace kalvo {

// The day of the week of a day count: 1 = Sunday ... 7 = Saturday.
int DayOfWeek(double days);

class TScheduler {
public:
    // Gives the current local moment as a day count; tests set their own.
    using Clock = std::function<double()>;

    // All seven days on, enabled, window closed; checks once a minute.
    explicit TScheduler(Clock clock = NowDayCount);
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    double StartTime = 0;        // time of day the window opens
    double EndTime = 0;          // time of day after which it closes
    double RecurrenceStart = 0;  // first day on which it may open
    double RecurrenceEnd = 0;    // last day on which it may open
    // Days[0] = Sunday ... Days[6] = Saturday.
    std::array<bool, 7> Days{true, true, true, true, true, true, true};

    // Called when the window opens and when it closes.
    std::function<void()> OnSchedulerStart;
    std::function<void()> OnSchedulerStop;

    bool Active() const { return active_; }
    bool Disabled() const { return disabled_; }

    // Fills the window, the days and the date range from the settings, then
    // enables the scheduler when UseSchedule is on and disables it otherwise.
    void LoadFromSettings();

    // Switches the scheduler on and decides at once.
    void EnableScheduler();
    // Switches it off; calls neither event and keeps whether the window is open.
    void DisableScheduler() { disabled_ = true; }
    // The once-a-minute decision.
    void OnTimer();

private:
    bool DayOn(int dayOfWeek) const { return Days[size_t(dayOfWeek - 1)]; }
    void Decide();

    Clock clock_;
    QTimer timer_;
    bool active_ = false;
    bool disabled_ = false;
};

}  // namespace kalvo
