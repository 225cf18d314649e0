// The dial-up manager on Linux: NetworkManager's connection profiles, through
// `nmcli` ($KALVO_NMCLI when set), stand in for the dial-up entries. Without
// NetworkManager the entry list is empty and nothing is hung up.
#pragma once

#include <string>
#include <vector>

namespace kalvo {

class TModemConnection {
public:
    // Reads the entry list once.
    TModemConnection();

    // The names of the connection profiles, in nmcli's order.
    const std::vector<std::string>& Entries() const { return entries_; }
    // Hangs up the connection of `entry` alone ("nmcli connection down
    // <entry>"), once. False when there is no entry or nmcli failed.
    bool Disconnect(const std::string& entry);

    // The program that stands for nmcli.
    static std::string Nmcli();

private:
    std::vector<std::string> entries_;
};

// Splits one line of nmcli's terse output at unescaped ":" and removes the
// escapes ("\:" and "\\").
std::vector<std::string> SplitTerseLine(const std::string& line);

}  // namespace kalvo
