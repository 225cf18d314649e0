// The take-over planner: which running range a finished connection splits and
// where, where a slow connection's range is cut, and which connections count
// as far slower than the others.
#include "engine/RangeTakeOver.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

constexpr int64_t MiB = 1 << 20;

struct TakeOverCase {
    const char* what;
    std::vector<TRunningRange> ranges;
    int64_t takerRate;  // 0: unknown, the half is taken
    int64_t minimum;
    std::optional<TRangeSplit> expected;
};

class PlanTakeOverTest : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(PlanTakeOverTest, SplitsTheRangeWithTheMostTimeLeft)
{
    EXPECT_EQ(PlanTakeOver(GetParam().ranges, GetParam().takerRate, GetParam().minimum), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTakeOverTest,
    ::testing::Values(
        TakeOverCase{"nothing running", {}, 0, MiB, std::nullopt},
        // 10 MiB at 1 MiB/s (10 s) against 30 MiB at 8 MiB/s (3.75 s): the slow one.
        TakeOverCase{"most time, not most bytes",
                     {{0, 10 * MiB - 1, MiB}, {40 * MiB, 70 * MiB - 1, 8 * MiB}},
                     0,
                     MiB,
                     TRangeSplit{0, 5 * MiB}},
        TakeOverCase{"unknown rate counts as slowest",
                     {{0, 10 * MiB - 1, MiB}, {10 * MiB, 14 * MiB - 1, 0}},
                     0,
                     MiB,
                     TRangeSplit{1, 12 * MiB}},
        TakeOverCase{"equal times: most bytes left",
                     {{0, 4 * MiB - 1, 0}, {4 * MiB, 12 * MiB - 1, 0}},
                     0,
                     MiB,
                     TRangeSplit{1, 8 * MiB}},
        TakeOverCase{
            "half of what is left, not of the range", {{7 * MiB, 9 * MiB - 1, 100}}, 0, MiB, TRangeSplit{0, 8 * MiB}},
        TakeOverCase{"odd byte count: the running range keeps the extra byte",
                     {{0, 2 * MiB, 1}},
                     0,
                     MiB,
                     TRangeSplit{0, MiB + 1}},
        TakeOverCase{"half below the minimum", {{0, 2 * MiB - 2, 1}}, 0, MiB, std::nullopt},
        TakeOverCase{"the range of most time too short: nothing, though another would do",
                     {{0, MiB, 1}, {2 * MiB, 10 * MiB, 1000 * MiB}},
                     0,
                     MiB,
                     std::nullopt},
        // 8 MiB left at 1 MiB/s, taken by a connection of 7 MiB/s: it takes 7 MiB.
        TakeOverCase{"share by the rates", {{0, 8 * MiB - 1, MiB}}, 7 * MiB, MiB, TRangeSplit{0, MiB}},
        TakeOverCase{"rate of the range unknown: half", {{0, 8 * MiB - 1, 0}}, 7 * MiB, MiB, TRangeSplit{0, 4 * MiB}},
        TakeOverCase{"a share by the rates below the minimum", {{0, 8 * MiB - 1, 70 * MiB}}, MiB, MiB, std::nullopt},
        TakeOverCase{"range already complete is skipped",
                     {{5 * MiB, 5 * MiB - 1, 1}, {5 * MiB, 9 * MiB - 1, 1}},
                     0,
                     MiB,
                     TRangeSplit{1, 7 * MiB}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PlanMoveOffTest, KeepsWhatTheSlowConnectionFetchesMeanwhile)
{
    const TRunningRange slow{MiB, 20 * MiB - 1, 64 * 1024};
    EXPECT_EQ(PlanMoveOff(slow, 2000, MiB), MiB + 128 * 1024);
    EXPECT_EQ(PlanMoveOff(slow, 0, MiB), MiB);
    // The rest after what it keeps is below the minimum: it stays.
    EXPECT_EQ(PlanMoveOff({0, MiB + 64 * 1024, 64 * 1024}, 1000, MiB + 2), std::nullopt);
    EXPECT_EQ(PlanMoveOff({0, MiB + 64 * 1024, 64 * 1024}, 1000, MiB + 1), 64 * 1024);
}

TEST(FarSlowerTest, UnderHalfOfTheFastestOther)
{
    EXPECT_TRUE(FarSlower(499, {400, 1000, 300}));
    EXPECT_FALSE(FarSlower(500, {400, 1000, 300}));
    // Unknown rates take no part; nothing known, nothing slow.
    EXPECT_TRUE(FarSlower(10, {0, 0, 100}));
    EXPECT_FALSE(FarSlower(10, {0, 0}));
    EXPECT_FALSE(FarSlower(10, {}));
    EXPECT_FALSE(FarSlower(0, {1000}));
}

TEST(SlowConnectionWatchTest, SlowOnlyAfterTheHoldTimeWithoutABreak)
{
    TSlowConnectionWatch watch(3000);
    const int a = 0, b = 0;
    const void *slow = &a, *fast = &b;
    const std::map<const void*, bool> oneSlow{{slow, true}, {fast, false}};
    EXPECT_TRUE(watch.Sample(oneSlow, 0).empty());
    EXPECT_TRUE(watch.Sample(oneSlow, 2999).empty());
    EXPECT_EQ(watch.Sample(oneSlow, 3000), std::vector<const void*>{slow});
    // A sample at a normal rate starts the hold time again.
    EXPECT_TRUE(watch.Sample({{slow, false}, {fast, false}}, 3100).empty());
    EXPECT_TRUE(watch.Sample(oneSlow, 3200).empty());
    EXPECT_TRUE(watch.Sample(oneSlow, 6100).empty());
    EXPECT_EQ(watch.Sample(oneSlow, 6200), std::vector<const void*>{slow});
    // A connection that stops running is forgotten.
    EXPECT_TRUE(watch.Sample({{fast, false}}, 6300).empty());
    EXPECT_TRUE(watch.Sample(oneSlow, 6400).empty());
}

}  // namespace
