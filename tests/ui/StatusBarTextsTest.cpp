// The status bar's totals are sums of the jobs' own numbers.
#include "ui/StatusBarTexts.h"

#include <gtest/gtest.h>

namespace kalvo {
namespace {

// The texts are deliberately wrong, so a total built from them instead of the numbers would show
// up.
TDownloadSnapshot Job(TDownloadState state, double bytesPerSecond, int64_t secondsLeft)
{
    TDownloadSnapshot job;
    job.State = state;
    job.BytesPerSecond = bytesPerSecond;
    job.SecondsLeft = secondsLeft;
    job.RateText = "9,9";  // texts are never read for the totals
    job.TimeLeftText = "99:99:99";
    return job;
}

TEST(StatusBarTexts, TotalsOfTheJobs)
{
    using S = TDownloadState;
    // Rates add up in kB of 1024 bytes with one decimal: 1536 + 2048 = 3584, which gives 3.5 kB/s.
    // Time left is the longest, 3725 s = 01:02:05. A Connecting job and a negative time add
    // nothing.
    const struct {
        std::vector<TDownloadSnapshot> jobs;
        const char* rate;
        const char* timeLeft;
    } cases[] = {
        {{}, "0.0 kB/s", "00:00:00"},
        {{Job(S::Downloading, 1024, 65)}, "1.0 kB/s", "00:01:05"},
        {{Job(S::Downloading, 1536, 10), Job(S::Downloading, 2048, 3725)}, "3.5 kB/s", "01:02:05"},
        {{Job(S::Connecting, 4096, -1), Job(S::Downloading, 512, 7)}, "0.5 kB/s", "00:00:07"},
        {{Job(S::Downloading, 0, -1)}, "0.0 kB/s", "00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rate, TotalRateText(c.jobs));
        EXPECT_EQ(c.timeLeft, TotalTimeLeftText(c.jobs));
    }
}

TEST(StatusBarTexts, SwitchTexts)
{
    // Hang up reads Enabled only when both arguments are true.
    EXPECT_EQ("Hang Up Enabled", HangUpText(true, true));
    EXPECT_EQ("Hang Up Disabled", HangUpText(true, false));
    EXPECT_EQ("Hang Up Disabled", HangUpText(false, true));
    EXPECT_EQ("Scheduler Enabled", SchedulerText(true));
    EXPECT_EQ("Scheduler Disabled", SchedulerText(false));
}

}  // namespace
}  // namespace kalvo
