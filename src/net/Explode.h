// The decoder of PKWARE's "implode" method (method 6): a 4 or 8 KiB sliding
// window with two or three Shannon-Fano trees.
#pragma once

#include "net/ZipStreams.h"

namespace kalvo {

// `flags` are the entry's general-purpose flags: bit 1 selects the 8 KiB
// window, bit 2 the literal tree. Decodes exactly `size` bytes.
void Explode(TBitReader& in, TOutputWindow& out, unsigned flags, int64_t size);

}  // namespace kalvo
