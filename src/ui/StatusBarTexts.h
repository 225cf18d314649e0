// What the main window's status bar shows, decided without a window. The
// totals are sums of the jobs' own numbers, never re-read from their texts.
#pragma once

#include "manager/DownloadSnapshot.h"

#include <string>
#include <vector>

namespace kalvo {

// The status bar's panels, left to right.
enum TStatusPanel { PanelHint, PanelHangUp, PanelScheduler, PanelRate, PanelTimeLeft, PanelEmpty, PanelCount };

// The sum of the downloading jobs' rates in kB/s with one decimal and " kB/s".
std::string TotalRateText(const std::vector<TDownloadSnapshot>& jobs);
// The longest time left of the jobs as HH:MM:SS; "00:00:00" without one.
std::string TotalTimeLeftText(const std::vector<TDownloadSnapshot>& jobs);
// "Hang Up Enabled" only when both switches are on.
std::string HangUpText(bool disconnectAfterDownload, bool connectUsingDialUp);
std::string SchedulerText(bool useSchedule);

}  // namespace kalvo
