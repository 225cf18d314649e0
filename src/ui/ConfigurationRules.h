// The options dialog's rules that need no window: taking a proxy out of the
// system's proxy text, tidying the extensions list, the scheduler's half-hour
// list and the fixed speeds of the connection types.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kalvo {

struct TProxyAddress {
    std::string Address;
    std::string Port;
};
// The proxy of `protocol` ("http" or "ftp") in the system's proxy text
// ("http=host:port;ftp=host:port" or a bare "host:port").
TProxyAddress FindProxy(const std::string& systemText, const std::string& protocol);

// The memo's extensions as stored: runs of blanks shrunk to one, trimmed,
// lower-cased.
std::string NormalizeExtensions(const std::string& memo);

// The scheduler's list: 48 times from 00:00 in steps of 30 minutes.
inline constexpr int kScheduleTimes = 48;
// The time of day of item `index` as a day fraction.
double ScheduleTimeOfDay(int index);
// A stored index outside the list gives 0.
int ValidScheduleIndex(int32_t stored);

// The connection types of the hidden speed group with their bits per second;
// "Other" (the last) has none.
struct TConnectionType {
    const char* Name;
    int32_t Speed;
};
inline constexpr std::array<TConnectionType, 11> kConnectionTypes{{{"14.4k", 14400},
                                                                   {"28.8k", 28800},
                                                                   {"33.6k", 33600},
                                                                   {"56.6k", 56600},
                                                                   {"ISDN 64k", 64000},
                                                                   {"ISDN 128k", 128000},
                                                                   {"256k Cable/DSL", 256000},
                                                                   {"300k Cable/DSL", 300000},
                                                                   {"512k Cable/DSL", 512000},
                                                                   {"T1", 1500000},
                                                                   {"Other", 0}}};
// The index of the stored type; an unknown one gives "Other".
int ConnectionTypeIndex(const std::string& stored);

}  // namespace kalvo
