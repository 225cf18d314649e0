// Name lookups of the whole program. getaddrinfo runs on a small pool of
// worker threads (not on a thread made per connection), and the answers of
// this run are kept for kNameAnswerLifetime, so that the connections of a
// queue or of the ranges of one file to one host cost one lookup. A lookup of
// a name whose lookup is under way waits for that answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvo {

inline constexpr std::chrono::seconds kNameAnswerLifetime{30};
// Most lookups that run at once.
inline constexpr int kNameLookupThreads = 4;

struct TNameAnswer {
    int Error = 0;                       // a Windows Sockets code (WSocketErrorFromResolver); 0: found
    std::vector<std::string> Addresses;  // IPv4, dotted, each once, in the resolver's order
};

// A successful answer for `host` of the last kNameAnswerLifetime, if any.
std::optional<TNameAnswer> CachedNameAnswer(const std::string& host);
// Looks `host` up on a pool thread (the cache first) and calls `done` there.
void LookUpName(const std::string& host, std::function<void(const TNameAnswer&)> done);
// getaddrinfo calls made by LookUpName so far.
int64_t NameLookupsMade();
// Forgets every kept answer.
void ForgetNameAnswers();

}  // namespace kalvo
