// Fuzz targets of what the HTTP client parses from a server: the chunked
// coding and the header values the engine acts on. Built for libFuzzer by
// scripts/fuzz.sh; the test suite runs them over their seed corpus
// (tests/net/fuzz/corpus/<target>/) in FuzzCorpusTest. A broken invariant
// aborts, which libFuzzer reports as a crash.
#pragma once

#include "core/IndependentGeneralFunctions.h"
#include "net/HttpChunks.h"
#include "net/HttpHeaderValues.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kalvo::fuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The input fed in slices whose sizes come from its first byte: the payload
// never holds more bytes than were fed, and a decoder that ended takes nothing more.
inline int FuzzChunkDecoder(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t slice = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    THttpChunkDecoder decoder;
    size_t payload = 0, consumed = 0;
    for (size_t pos = 0; pos < length; pos += slice) {
        const size_t n = std::min(slice, length - pos);
        const bool ended = decoder.Done() || decoder.Failed();
        const size_t taken = decoder.Feed(text + pos, n, [&](const char*, size_t len) {
            payload += len;
            return true;
        });
        Require(taken <= n && !(ended && taken > 0));
        consumed += taken;
    }
    Require(payload <= consumed);
    return 0;
}

// Header values as a server may send them, and the file name made of one.
inline int FuzzHeaderValues(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const int64_t wait = RetryAfterSeconds(value, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    Require(wait >= -1 && wait <= kMaxRetryAfterSeconds);
    const std::string name = ServerFileName(DispositionFileName(value));
    Require(name.size() <= 200 && name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
    Require(name.empty() || (name[0] != '.' && name[0] != ' '));
    for (unsigned char c : name)
        Require(c >= 0x20 && c != 0x7f);
    IsHttp11StatusLine(value);
    return 0;
}

}  // namespace kalvo::fuzz
