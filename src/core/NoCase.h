// Name comparison without regard to ASCII case, as settings and INI names are
// compared. Bytes outside ASCII (UTF-8) compare exactly.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kalvo {

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The text with its ASCII letters lower-cased; other bytes unchanged.
inline std::string LowerAscii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), AsciiLower);
    return s;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Ordering for maps keyed by names that compare without case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return (unsigned char)AsciiLower(x) < (unsigned char)AsciiLower(y);
        });
    }
};

// Blanks that are trimmed around INI and settings names and values.
inline constexpr std::string_view kBlanks = " \t\r\v\f";

constexpr std::string_view TrimBlanks(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace kalvo
