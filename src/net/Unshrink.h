// The decoder of PKWARE's "shrink" method (method 1): dynamic LZW with codes
// of 9 to 13 bits and partial clearing of the code table.
#pragma once

#include "net/ZipStreams.h"

namespace kalvo {

// Decodes until the input ends or `size` bytes have been produced. Raises
// TZipDataError(kZipBadData) for invalid codes.
void Unshrink(TBitReader& in, TOutputWindow& out, int64_t size);

}  // namespace kalvo
