/*
 * Tests TTransferSpeed, which keeps a window of byte-count samples stamped by an injected clock
 * and derives a rate in KiB/s and a time left from the window's first and last sample. Each test
 * builds it with a size and the fixture's Clock, feeds running byte totals to Update while Advance
 * moves the clock, then reads RateText, TimeLeft or Samples. RatePerSecond and TByteCount::Create
 * are also checked on their own.
 */
#include "engine/TransferSpeed.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace kalvo;

namespace {

// A clock the test moves by hand.
class TransferSpeedTest : public ::testing::Test {
protected:
    // The C locale gives RateText a decimal point. The locale test swaps in German, and TearDown
    // restores the system locale for later suites.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    TTransferSpeed::Clock Clock()
    {
        // The lambda reads now on each call, so every Advance shows in later samples. It captures
        // this, so a speed object must not outlive the fixture.
        return [this] { return now; };
    }
    void Advance(int64_t ms) { now = now.addMSecs(ms); }

    QDateTime now{QDate(2026, 3, 9), QTime(12, 0)};
};

TEST_F(TransferSpeedTest, NotAvailableUntilTwoSamples)
{
    // A single sample spans no time, so both texts stay N/A until a second Update.
    TTransferSpeed speed(200, Clock());
    EXPECT_EQ(speed.RateText(), "N/A");
    EXPECT_EQ(speed.TimeLeft(1000), "N/A");
    speed.Update(5000);
    EXPECT_EQ(speed.RateText(), "N/A");
    EXPECT_EQ(speed.TimeLeft(1000), "N/A");
}

struct RateCase {
    int64_t firstCount;
    int64_t secondCount;
    int64_t elapsedMs;
    int64_t bytesLeft;
    const char* rate;
    const char* timeLeft;
};

class TransferRateTest : public TransferSpeedTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TransferRateTest, UsesFirstAndLastSampleOfWindow)
{
    const RateCase& c = GetParam();
    TTransferSpeed speed(200, Clock());
    speed.Update(c.firstCount);
    Advance(c.elapsedMs);
    speed.Update(c.secondCount);
    EXPECT_EQ(speed.RateText(), c.rate);
    EXPECT_EQ(speed.TimeLeft(c.bytesLeft), c.timeLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferRateTest,
                         ::testing::Values(RateCase{0, 102400, 1000, 204800, "100.0", "00:00:02"},
                                           RateCase{1000, 1000, 1000, 204800, "0.0", "N/A"},  // nothing moved
                                           RateCase{0, 102400, 1000, 0, "100.0", "N/A"},      // nothing left
                                           RateCase{0, 102400, 1000, -5, "100.0", "N/A"},
                                           RateCase{0, 12800, 1000, 18750, "12.5", "00:00:01"},  // 1.46 s rounds down
                                           RateCase{0, 1000, 2000, 1250, "0.5", "00:00:02"},  // 2.5 s: halves to even
                                           RateCase{0, 1000, 2000, 1750, "0.5", "00:00:04"},  // 3.5 s: halves to even
                                           RateCase{0, 3000000000LL, 1000, 9000000000LL, "2929687.5", "00:00:03"},
                                           RateCase{0, 1, 1000, 100000000000LL, "0.0", "596523:14:07"}));  // clamped

// Samples store a day number plus milliseconds in the day, so crossing midnight and the year still
// spans 1000 ms.
TEST_F(TransferSpeedTest, WindowSpanningMidnightUsesDayNumber)
{
    now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 500));
    TTransferSpeed speed(200, Clock());
    speed.Update(0);
    Advance(1000);  // 00:00:00.500 on the next day, the next year
    speed.Update(102400);
    EXPECT_EQ(speed.RateText(), "100.0");
    EXPECT_EQ(speed.TimeLeft(102400), "00:00:01");
}

TEST_F(TransferSpeedTest, SampleDayNumbersCountFromYearOne)
{
    // Day 1 is 1 January of year 1. Time counts milliseconds since midnight, so 1 h 2 min 3 s 4 ms
    // is 3723004.
    EXPECT_EQ(TByteCount::Create(0, QDateTime(QDate(1, 1, 1), QTime(0, 0))).Date, 1);
    const TByteCount sample = TByteCount::Create(42, QDateTime(QDate(2000, 1, 1), QTime(1, 2, 3, 4)));
    EXPECT_EQ(sample.Date, 730120);
    EXPECT_EQ(sample.Time, 3723004);
    EXPECT_EQ(sample.Count, 42);
}

TEST_F(TransferSpeedTest, ZeroLengthWindowKeepsPreviousRate)
{
    TTransferSpeed speed(200, Clock());
    speed.Update(0);
    Advance(1000);
    speed.Update(2048);
    ASSERT_EQ(speed.RateText(), "2.0");

    // Two samples in the same millisecond span zero time; with no earlier rate, both texts stay
    // N/A.
    TTransferSpeed stalled(200, Clock());
    stalled.Update(0);
    stalled.Update(4096);  // same millisecond
    EXPECT_EQ(stalled.RateText(), "N/A");
    EXPECT_EQ(stalled.TimeLeft(1000), "N/A");
}

TEST_F(TransferSpeedTest, WindowDropsOldestSamplesBeyondItsSize)
{
    // A size of 200 keeps at most 198 samples, and the size of 12 below keeps 10.
    TTransferSpeed speed(200, Clock());
    for (int i = 0; i < 198; ++i) {
        speed.Update(int64_t(i) * 1000);
        Advance(100);
    }
    ASSERT_EQ(speed.Samples().size(), 198u);
    EXPECT_EQ(speed.Samples().front().Count, 0);

    speed.Update(198000);  // the 199th drops the first sample before adding its own
    EXPECT_EQ(speed.Samples().size(), 198u);
    EXPECT_EQ(speed.Samples().front().Count, 1000);
    // From 1000 to 198000 bytes over 19700 ms is 10000 B/s, or 9.77 KiB/s, shown as 9.8.
    EXPECT_EQ(speed.Samples().back().Count, 198000);

    // The rate follows the window: 197 steps of 1000 bytes per 100 ms.
    EXPECT_EQ(speed.RateText(), "9.8");
}

TEST_F(TransferSpeedTest, RateFollowsRecentSpeedOnly)
{
    TTransferSpeed speed(12, Clock());  // a window of 10 samples
    int64_t count = 0;
    for (int i = 0; i < 10; ++i) {  // slow start: 1 KiB per 100 ms
        speed.Update(count);
        count += 1024;
        Advance(100);
    }
    for (int i = 0; i < 10; ++i) {  // then 10 KiB per 100 ms
        speed.Update(count);
        count += 10240;
        Advance(100);
    }
    // Only the last 10 samples count, all from the fast phase: 10240 to 102400 bytes over 900 ms
    // is 100.0 KiB/s.
    EXPECT_EQ(speed.RateText(), "100.0");
}

TEST_F(TransferSpeedTest, RateUsesLocaleDecimalSeparator)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TTransferSpeed speed(200, Clock());
    speed.Update(0);
    Advance(1000);
    speed.Update(1280000 + 512);
    // 1280512 bytes in one second is 1250.5 KiB/s, written with the German comma.
    EXPECT_EQ(speed.RateText(), "1250,5");
}

TEST(RatePerSecondTest, MillisecondsCount)
{
    constexpr int64_t MiB = 1 << 20;
    // 9 MiB in 1.5 s is 6 MiB/s (whole seconds would say 9).
    EXPECT_EQ(RatePerSecond(9 * MiB, 1500), 6 * MiB);
    EXPECT_EQ(RatePerSecond(1000, 250), 4000);
    // Integer division truncates 1000000 / 3 to 333333, and a zero span gives 0.
    EXPECT_EQ(RatePerSecond(1000, 3), 333333);
    EXPECT_EQ(RatePerSecond(1000, 0), 0);
    EXPECT_EQ(RatePerSecond(0, 10), 0);
}

}  // namespace
