/*
 * Tests TScheduler, which reads the time from the clock callback it is given and raises
 * OnSchedulerStart and OnSchedulerStop as a daily window opens and closes on ticked weekdays
 * within a recurrence range. Times are fractional day counts: the whole part is the date and the
 * fraction is the time of day. A parameterized test moves a shared clock through steps of ticks,
 * disables and enables. After each step it checks the running start and stop counts, and that
 * Active() is true exactly while starts exceed stops. Other tests cover the defaults, enabling
 * with nothing set, a throwing start handler, weekday numbering and loading from saved settings.
 */
#include "manager/Scheduler.h"
#include "manager/DateTimeText.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kalvo;

namespace {

// "2026-12-14 01:00" (a Monday) as a day count.
double At(const std::string& text)
{
    // The format needs a zero-padded date and a 24-hour time. Text that does not match gives an
    // invalid moment, which the expectation reports, and that moment is still converted.
    const QDateTime moment = QDateTime::fromString(QString::fromStdString(text), "yyyy-MM-dd HH:mm");
    EXPECT_TRUE(moment.isValid()) << text;
    return DayCountFromQt(moment);
}

double TimeOfDay(int hours, int minutes)
{
    // Fraction of a day: 01:00 is 60 / 1440 ≈ 0.0417 and 22:00 is 1320 / 1440 ≈ 0.9167. The
    // floating divisor keeps the result from being cut to zero.
    return (hours * 60 + minutes) / 1440.0;
}

enum Action { Tick, Disable, Enable };

// starts and stops are totals since the case began, not events raised by this step alone.
struct Step {
    Action action;
    const char* at;
    int starts;  // start events so far
    int stops;   // stop events so far
};

// startHour and endHour are whole hours. firstDay and lastDay are "yyyy-MM-dd" dates, to which the
// test appends a time.
struct WindowCase {
    const char* name;
    int startHour, endHour;
    std::vector<int> days;  // ticked days, 0 = Sunday
    const char* firstDay;
    const char* lastDay;
    std::vector<Step> steps;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchedulerWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SchedulerWindowTest, OpensAndClosesAtTheTicksOfTheClock)
{
    const WindowCase& c = GetParam();
    double now = 0;
    // The callback captures now by reference, so each step moves the clock just by assigning now
    // before it calls the scheduler.
    TScheduler scheduler([&] { return now; });
    int starts = 0, stops = 0;
    scheduler.OnSchedulerStart = [&] { ++starts; };
    scheduler.OnSchedulerStop = [&] { ++stops; };
    // The date part here is in 2020, yet the cases expect windows to open in 2026, so only the
    // time of day of StartTime decides when the window opens.
    scheduler.StartTime = At("2020-01-01 00:00") + TimeOfDay(c.startHour, 0);
    // When endHour is below startHour, as with 22 to 6, the window runs over midnight.
    scheduler.EndTime = TimeOfDay(c.endHour, 0);
    // The range starts at noon on the first day, but a window at 01:30 on that day still opens, so
    // the cases expect the range to be checked by date.
    scheduler.RecurrenceStart = At(std::string(c.firstDay) + " 12:00");
    scheduler.RecurrenceEnd = At(std::string(c.lastDay) + " 08:00");
    // Clears the constructor's default of every day ticked, so that only the case's days count.
    scheduler.Days.fill(false);
    for (int day : c.days)
        scheduler.Days[size_t(day)] = true;

    for (const Step& step : c.steps) {
        now = At(step.at);
        switch (step.action) {
        case Tick: scheduler.OnTimer(); break;
        case Disable: scheduler.DisableScheduler(); break;
        case Enable: scheduler.EnableScheduler(); break;
        }
        EXPECT_EQ(starts, step.starts) << c.name << " at " << step.at;
        EXPECT_EQ(stops, step.stops) << c.name << " at " << step.at;
        // Active() has to agree with the events raised so far, whichever call produced them.
        EXPECT_EQ(scheduler.Active(), starts > stops) << c.name << " at " << step.at;
    }
}

// Indices into Days, which count from Sunday as 0.
constexpr int Sunday = 0, Monday = 1, Friday = 5;

// Windows open at the start hour and stay open through the end hour itself: 03:00 is still open
// and 03:01 closes. For 22 to 6 with Friday ticked, the window opens only from Saturday 00:00 to
// 06:00; Friday 22:30 and Saturday 23:00 stay closed. Past the range, nothing closes or reopens.
// Disable raises no stop, and ticks while disabled change nothing. Enable re-evaluates at once:
// inside the window it raises no second start, outside it closes the window.
INSTANTIATE_TEST_SUITE_P(
    ScheduleWindows, SchedulerWindowTest,
    ::testing::Values(WindowCase{"same day, Monday only",
                                 1,
                                 3,
                                 {Monday},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-14 00:59", 0, 0},
                                  {Tick, "2026-12-14 01:00", 1, 0},
                                  {Tick, "2026-12-14 02:00", 1, 0},
                                  {Tick, "2026-12-14 03:00", 1, 0},
                                  {Tick, "2026-12-14 03:01", 1, 1},
                                  {Tick, "2026-12-15 01:30", 1, 1},
                                  {Tick, "2026-12-21 01:05", 2, 1}}},
                      WindowCase{"over midnight, Friday only",
                                 22,
                                 6,
                                 {Friday},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-18 21:59", 0, 0},
                                  {Tick, "2026-12-18 22:30", 0, 0},
                                  {Tick, "2026-12-18 23:59", 0, 0},
                                  {Tick, "2026-12-19 00:00", 1, 0},
                                  {Tick, "2026-12-19 05:59", 1, 0},
                                  {Tick, "2026-12-19 06:01", 1, 1},
                                  {Tick, "2026-12-19 23:00", 1, 1},
                                  {Tick, "2026-12-20 01:00", 1, 1}}},
                      WindowCase{"over midnight from Saturday into Sunday",
                                 22,
                                 6,
                                 {6},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-20 03:00", 1, 0}, {Tick, "2026-12-21 03:00", 1, 1}}},
                      WindowCase{"Sunday's window needs Sunday ticked",
                                 1,
                                 3,
                                 {Sunday},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-19 02:00", 0, 0}, {Tick, "2026-12-20 02:00", 1, 0}}},
                      WindowCase{"the last day of the range still opens",
                                 1,
                                 3,
                                 {0, 1, 2, 3, 4, 5, 6},
                                 "2026-12-01",
                                 "2026-12-14",
                                 {{Tick, "2026-12-14 01:30", 1, 0},
                                  // Past the range the window state is left as it is.
                                  {Tick, "2026-12-15 05:00", 1, 0},
                                  {Tick, "2026-12-15 01:30", 1, 0}}},
                      WindowCase{"before the first day nothing opens",
                                 1,
                                 3,
                                 {0, 1, 2, 3, 4, 5, 6},
                                 "2026-12-15",
                                 "2027-12-31",
                                 {{Tick, "2026-12-14 01:30", 0, 0}, {Tick, "2026-12-15 01:30", 1, 0}}},
                      WindowCase{"disabling while open keeps the window open",
                                 1,
                                 3,
                                 {Monday},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-14 01:00", 1, 0},
                                  {Disable, "2026-12-14 01:10", 1, 0},
                                  {Tick, "2026-12-14 04:00", 1, 0},
                                  {Tick, "2026-12-21 01:30", 1, 0},
                                  // Enabled again inside the same window: no second start.
                                  {Enable, "2026-12-21 02:00", 1, 0},
                                  {Tick, "2026-12-21 04:00", 1, 1}}},
                      WindowCase{"enabling outside the window closes it at once",
                                 1,
                                 3,
                                 {Monday},
                                 "2026-01-01",
                                 "2027-12-31",
                                 {{Tick, "2026-12-14 01:00", 1, 0},
                                  {Disable, "2026-12-14 02:00", 1, 0},
                                  {Enable, "2026-12-14 05:00", 1, 1},
                                  {Enable, "2026-12-21 01:00", 2, 1}}}),
    [](const auto& info) {
        // Test names may only hold letters, digits and underscores, so "same day, Monday only"
        // becomes "same_day__Monday_only". The cast keeps isalnum away from negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// With the clock fixed at day 0, a new scheduler is neither active nor disabled and has all seven
// days ticked.
TEST(SchedulerTest, ANewSchedulerHasEveryDayAndAClosedWindow)
{
    TScheduler scheduler([] { return 0.0; });
    EXPECT_FALSE(scheduler.Active());
    EXPECT_FALSE(scheduler.Disabled());
    for (bool day : scheduler.Days)
        EXPECT_TRUE(day);
}

// StartTime, EndTime and the range are left as constructed. Disabling, enabling and ticking at
// Monday 00:00 raise neither event, and calls counts both kinds.
TEST(SchedulerTest, WithoutSettingsEnablingStartsNothing)
{
    TScheduler scheduler([] { return At("2026-12-14 00:00"); });
    int calls = 0;
    scheduler.OnSchedulerStart = [&] { ++calls; };
    scheduler.OnSchedulerStop = [&] { ++calls; };
    scheduler.DisableScheduler();
    EXPECT_TRUE(scheduler.Disabled());
    scheduler.EnableScheduler();
    scheduler.OnTimer();
    EXPECT_FALSE(scheduler.Disabled());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(scheduler.Active());
}

// RecurrenceStart and Days keep their defaults, so Monday 01:30 falls inside the 01:00 to 03:00
// window. The handler's exception does not leave EnableScheduler, and the window is still marked
// open.
TEST(SchedulerTest, AFailingEventIsContained)
{
    double now = At("2026-12-14 01:30");
    TScheduler scheduler([&] { return now; });
    scheduler.StartTime = TimeOfDay(1, 0);
    scheduler.EndTime = TimeOfDay(3, 0);
    scheduler.RecurrenceEnd = At("2030-01-01 00:00");
    scheduler.OnSchedulerStart = [] { throw std::runtime_error("start failed"); };
    EXPECT_NO_THROW(scheduler.EnableScheduler());
    EXPECT_TRUE(scheduler.Active());
}

// Day 0 is 30 December 1899, so DayOfWeek numbers days 1 for Sunday through 7 for Saturday. Qt
// numbers them 1 for Monday through 7 for Sunday, and qtDay % 7 + 1 maps between the two: Sunday's
// 7 becomes 1 and Monday's 1 becomes 2. Fourteen days from 10 December cover every weekday twice.
// The 23:59 time checks that the fraction never shifts the day.
TEST(SchedulerTest, DayOfWeekCountsFromSunday)
{
    for (int offset = 0; offset < 14; ++offset) {
        const QDate date = QDate(2026, 12, 10).addDays(offset);
        const int qtDay = date.dayOfWeek();  // 1 = Monday ... 7 = Sunday
        EXPECT_EQ(DayOfWeek(DayCountFromQt(QDateTime(date, QTime(23, 59)))), qtDay % 7 + 1) << offset;
    }
    // Negative counts must wrap too: day -1 gives 6, Friday.
    EXPECT_EQ(DayOfWeek(0), 7);   // 30 December 1899, a Saturday
    EXPECT_EQ(DayOfWeek(-1), 6);  // the Friday before
}

// Settings are written with WriteBool and WriteDateTime and read back by LoadFromSettings.
class SchedulerSettingsTest : public test::IsolatedTest {};

TEST_F(SchedulerSettingsTest, WithNoSettingsSavedTheSchedulerIsOffAndStartsNothing)
{
    TScheduler scheduler([] { return At("2026-12-14 01:30"); });
    int calls = 0;
    scheduler.OnSchedulerStart = [&] { ++calls; };
    scheduler.LoadFromSettings();
    // Unlike the constructor, loading with nothing saved leaves the scheduler disabled with no day
    // ticked.
    EXPECT_TRUE(scheduler.Disabled());
    for (bool day : scheduler.Days)
        EXPECT_FALSE(day);
    WriteBool("Options", "UseSchedule", true);
    scheduler.LoadFromSettings();
    EXPECT_FALSE(scheduler.Disabled());
    // Turning UseSchedule on enables the scheduler, but with no day ticked nothing starts.
    EXPECT_EQ(calls, 0);
}

TEST_F(SchedulerSettingsTest, SavedSettingsOpenTheirWindow)
{
    double now = At("2026-12-14 01:30");
    WriteBool("Options", "UseSchedule", true);
    WriteBool("Options", "ScheduledWeekly_Mon", true);
    // Start and end carry November dates; only their times, 01:00 and 03:00, place the window.
    WriteDateTime("Options", "StartTime", At("2026-11-01 01:00"));
    WriteDateTime("Options", "EndTime", At("2026-11-01 03:00"));
    WriteDateTime("Options", "ScheduledRecurrence_StartTime", At("2026-12-01 09:00"));
    WriteBool("Options", "ScheduledRecurrence_NoEnd", false);
    // The range ends at 00:00 on the same Monday, yet 01:30 that day still opens, since the range
    // is checked by date.
    WriteDateTime("Options", "ScheduledRecurrence_EndTime", At("2026-12-14 00:00"));
    TScheduler scheduler([&] { return now; });
    int starts = 0;
    scheduler.OnSchedulerStart = [&] { ++starts; };
    scheduler.LoadFromSettings();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(scheduler.Days, (std::array<bool, 7>{false, true, false, false, false, false, false}));
    EXPECT_DOUBLE_EQ(scheduler.RecurrenceEnd, At("2026-12-14 00:00"));

    WriteBool("Options", "ScheduledRecurrence_NoEnd", true);
    scheduler.LoadFromSettings();
    // With no end, the range runs to 31 December 2999.
    EXPECT_DOUBLE_EQ(scheduler.RecurrenceEnd, DayCountFromQt(QDateTime(QDate(2999, 12, 31), QTime(0, 0))));
    // Reloading while the window is open raises no second start.
    EXPECT_EQ(starts, 1);  // still the same opening
}

}  // namespace
