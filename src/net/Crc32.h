// The CRC-32 of ZIP archives (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvo {

// Continues a CRC-32 over more bytes. Start with 0; the result of each call is
// the finished CRC of everything fed so far.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace kalvo
