// Date-times as day counts (days since 30 December 1899, the fraction being
// the time of day, local time) and their text in the user's regional format.
#pragma once

#include <QDateTime>
#include <string>

namespace kalvo {

double DayCountFromQt(const QDateTime& moment);
QDateTime QtFromDayCount(double days);
// The current local date and time as a day count.
double NowDayCount();

// The user's short date format, a blank and the long time format; the time is
// left out when the value is exactly midnight. Two-digit years are widened to
// four and the time-zone name is left out, so the text reads back unchanged.
std::string DateTimeToRegionalText(double days);
// Reads a text written by DateTimeToRegionalText under the same regional
// settings. False when the text cannot be read.
bool RegionalTextToDateTime(const std::string& text, double& days);

}  // namespace kalvo
