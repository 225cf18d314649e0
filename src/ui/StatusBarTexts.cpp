/*
 * Builds the status bar's texts from download snapshots: the summed rate of the downloading jobs,
 * the longest time left of any job, and the two switch texts.
 */
#include "ui/StatusBarTexts.h"

#include "core/IndependentGeneralFunctions.h"

#include <algorithm>
#include <cstdio>

namespace kalvo {

std::string TotalRateText(const std::vector<TDownloadSnapshot>& jobs)
{
    // Only Downloading jobs add their rate, so a paused job with a leftover rate counts nothing;
    // jobs at 2048 and 1024 B/s give "3.0 kB/s".
    double bytesPerSecond = 0;
    for (const TDownloadSnapshot& job : jobs)
        if (job.State == TDownloadState::Downloading)
            bytesPerSecond += job.BytesPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1024.0);
    return text;
}

std::string TotalTimeLeftText(const std::vector<TDownloadSnapshot>& jobs)
{
    int64_t longest = 0;
    for (const TDownloadSnapshot& job : jobs)
        longest = std::max(longest, job.SecondsLeft);
    return SecondsToTimeString(longest);
}

std::string HangUpText(bool disconnectAfterDownload, bool connectUsingDialUp)
{
    return disconnectAfterDownload && connectUsingDialUp ? "Hang Up Enabled" : "Hang Up Disabled";
}

std::string SchedulerText(bool useSchedule)
{
    return useSchedule ? "Scheduler Enabled" : "Scheduler Disabled";
}

}  // namespace kalvo
