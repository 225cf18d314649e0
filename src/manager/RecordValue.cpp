/*
 * Only values that need quotes are wrapped and escaped, and only wrapped values are unescaped.
 */
#include "manager/RecordValue.h"

#include <cstring>

namespace kalvo {

namespace {

bool IsBlank(char c)
{
    // '\0' is excluded because strchr would match the string's own terminator.
    return c != '\0' && std::strchr(" \t\r\v\f", c) != nullptr;
}

bool IsQuoted(const std::string& text)
{
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

bool NeedsQuotes(const std::string& value)
{
    // An already quoted value is quoted again, or reading would strip its quotes: "x" is stored as
    // ""x"" and reads back as "x".
    return value.find_first_of("\r\n") != std::string::npos ||
           (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) || IsQuoted(value);
}

}  // namespace

std::string EncodeRecordValue(const std::string& value)
{
    if (!NeedsQuotes(value))
        return value;
    std::string stored = "\"";
    for (char c : value) {
        switch (c) {
        case '\\': stored += "\\\\"; break;
        case '\r': stored += "\\r"; break;
        case '\n': stored += "\\n"; break;
        default: stored += c;
        }
    }
    return stored + '"';
}

std::string DecodeRecordValue(const std::string& stored)
{
    if (!IsQuoted(stored))
        return stored;
    std::string value;
    const size_t end = stored.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        const char next = i + 1 < end ? stored[i + 1] : '\0';
        // Only \\, \r and \n are escapes. Any other backslash stays as it is, and so does one just
        // before the closing quote.
        if (stored[i] == '\\' && (next == '\\' || next == 'r' || next == 'n')) {
            value += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            ++i;
        } else {
            value += stored[i];
        }
    }
    return value;
}

}  // namespace kalvo
