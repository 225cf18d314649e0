// Starting with the desktop: the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/kalvo-downloader.desktop, ~/.config when unset).
#pragma once

#include <string>

namespace kalvo {

std::string AutostartEntryPath();
// The entry's text: a desktop entry whose Exec runs `programPath`, quoted as
// the Desktop Entry rules ask.
std::string AutostartEntryText(const std::string& programPath);
// `programPath` as one argument of an Exec key: plain when it holds no
// reserved character, else in double quotes with `"`, `` ` ``, `$` and `\`
// escaped; then escaped once more as a string value, and "%" doubled.
std::string QuoteExecArgument(const std::string& programPath);
// Writes the entry atomically (creating the folder); false on failure.
bool WriteAutostartEntry(const std::string& programPath);
// Deletes the entry; true when it is gone afterwards.
bool RemoveAutostartEntry();

}  // namespace kalvo
