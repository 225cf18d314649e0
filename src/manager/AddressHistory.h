// The addresses typed into the Add URL dialog, kept in the text file
// "LastURLs" of the program folder: one per line, oldest first, at most nine,
// none twice (compared without regard to case).
#pragma once

#include <string>
#include <vector>

namespace kalvo {

inline constexpr size_t kAddressHistoryLength = 9;

// The program's history file.
std::string AddressHistoryFile();
// The addresses of the file, oldest first; none when it is missing.
std::vector<std::string> ReadAddressHistory(const std::string& fileName);
// Appends `address` unless the file holds it already, drops the oldest beyond
// nine and writes the file atomically. An empty address changes nothing.
void RememberAddress(const std::string& fileName, const std::string& address);

}  // namespace kalvo
