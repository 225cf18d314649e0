// Case-insensitive comparison of UTF-8 texts, as the user sees letters.
#pragma once

#include <string>

namespace kalvo {

// The text with every letter lower-cased (Unicode rules, not just ASCII).
std::string LowerText(const std::string& text);
// True when both texts are equal without regard to case.
bool SameText(const std::string& a, const std::string& b);
// Negative, 0 or positive as `a` sorts before, with or after `b`, letters
// compared without regard to case.
int CompareText(const std::string& a, const std::string& b);

}  // namespace kalvo
