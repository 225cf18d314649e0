/*
 * Implements the options rules that need no window. Lower serves both FindProxy's case-insensitive
 * search and the lower-cased result of NormalizeExtensions.
 */
#include "ui/ConfigurationRules.h"

#include <algorithm>
#include <cctype>

namespace kalvo {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

TProxyAddress FindProxy(const std::string& systemText, const std::string& protocol)
{
    // The search runs on a lowered copy but the value is cut from systemText, so the value keeps
    // its case. The prefix is not lowered, so protocol must be lower case to match.
    const std::string lower = Lower(systemText);
    const std::string prefix = protocol + "=";
    std::string taken;
    if (const size_t at = lower.find(prefix); at != std::string::npos) {
        const size_t begin = at + prefix.size();
        // When no ';' follows the value, find gives npos and substr takes the rest:
        // "http=a:80;ftp=b:21" with "ftp" gives "b:21".
        taken = systemText.substr(begin, systemText.find(';', begin) - begin);
    } else if (systemText.find('=') == std::string::npos) {
        // Only a text with no '=' at all counts as a bare proxy. A list that lacks this protocol
        // leaves taken empty, which gives two empty fields.
        taken = systemText;
    }
    const size_t colon = taken.find(':');
    if (colon == std::string::npos)
        return {"", taken};
    return {taken.substr(0, colon), taken.substr(colon + 1)};
}

// Example: "\tZIP  exe\r\n" gives "zip exe". The leading tab and the second blank are dropped, and
// \r becomes the one trailing blank that is trimmed below.
std::string NormalizeExtensions(const std::string& memo)
{
    std::string result;
    for (char c : memo) {
        const char blank = (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
        if (blank == ' ' && (result.empty() || result.back() == ' '))
            continue;
        result += blank;
    }
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    return Lower(result);
}

double ScheduleTimeOfDay(int index)
{
    // Index 3 gives 90/1440 = 0.0625; an index outside the list gives 0, midnight.
    return ValidScheduleIndex(index) * 30 / 1440.0;
}

int ValidScheduleIndex(int32_t stored)
{
    return stored >= 0 && stored < kScheduleTimes ? stored : 0;
}

int ConnectionTypeIndex(const std::string& stored)
{
    // Names must match exactly, including case.
    for (size_t i = 0; i < kConnectionTypes.size(); ++i)
        if (stored == kConnectionTypes[i].Name)
            return int(i);
    return int(kConnectionTypes.size()) - 1;
}

}  // namespace kalvo
