// Whole-text decimal numbers: the text is the number and nothing else (no
// blanks, no trailing characters), as the program's files and addresses
// store them.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace kalvo {

// What may stand before the digits.
enum class TSign {
    None,  // nothing: digits only
    Any,   // one '+' or '-'
};

// The number `text` spells; none when it spells none or it does not fit in T.
template <class T>
std::optional<T> WholeDecimal(std::string_view text, TSign sign = TSign::None)
{
    if (sign == TSign::Any && text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    } else if (sign == TSign::None && text.starts_with('-')) {
        return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace kalvo
