// The texts that follow a running download in its progress window's caption
// and in its tray icon's tip.
#pragma once

#include <cstdint>
#include <string>

namespace kalvo {

// "45% setup.exe": the rounded percentage of `received` of `size` and the
// name; the name alone while the size is not known (0 or less).
std::string ProgressCaption(int64_t received, int64_t size, const std::string& name);

// The most characters a tray icon's tip holds.
inline constexpr size_t kTrayTipLength = 63;
// ProgressCaption cut to kTrayTipLength characters (counted as characters,
// not as UTF-8 bytes).
std::string TrayTip(int64_t received, int64_t size, const std::string& name);

}  // namespace kalvo
