/*
 * Computes the CRC-32 with eight lookup tables built once on first use, taking eight bytes per
 * step and the remaining bytes one at a time.
 */
#include "net/Crc32.h"

#include <array>
#include <cstring>

namespace kalvo {

namespace {

// Eight tables for the slicing-by-8 method: eight input bytes per step.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

TCrcTables MakeTables()
{
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Table s gives the effect of a byte followed by s zero bytes, derived from table s-1 by one
    // more byte step through table 0.
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

const TCrcTables& Tables()
{
    static const TCrcTables tables = MakeTables();
    return tables;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
    const TCrcTables& t = Tables();
    // The register is kept inverted inside and inverted again on return, so callers pass and
    // receive finished CRCs.
    uint32_t c = ~crc;
    while (size >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        lo ^= c;  // the archive format is little-endian, as is this machine
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        size -= 8;
    }
    // A tail of fewer than eight bytes goes through table 0 one byte at a time.
    while (size--)
        c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
    return ~c;
}

}  // namespace kalvo
