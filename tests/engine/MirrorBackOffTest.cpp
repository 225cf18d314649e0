// The back-off of a mirror that failed: doubling from two seconds to a minute.
#include "engine/MirrorBackOff.h"

#include <gtest/gtest.h>

using namespace kalvo;

TEST(MirrorBackOffTest, DelayDoublesUpToAMinute)
{
    const std::vector<std::pair<int, int64_t>> cases = {{1, 2000},  {2, 4000},  {3, 8000},    {5, 32000},
                                                        {6, 60000}, {7, 60000}, {1000, 60000}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(TMirrorBackOff::Delay(failures), delay) << failures;
}

TEST(MirrorBackOffTest, DueAfterTheDelayOfItsFailuresSoFar)
{
    TMirrorBackOff backOff;
    const int a = 0, b = 0;
    EXPECT_EQ(backOff.DueAt(&a), std::nullopt);
    backOff.Failed(&a, 10000);
    EXPECT_EQ(backOff.DueAt(&a), 12000);
    backOff.Failed(&a, 13000);
    EXPECT_EQ(backOff.DueAt(&a), 17000);
    EXPECT_EQ(backOff.DueAt(&b), std::nullopt);
    // The third failure ends the tries.
    backOff.Failed(&a, 18000);
    EXPECT_EQ(backOff.DueAt(&a), std::nullopt);
}
