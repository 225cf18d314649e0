// The deflate decoder (RFC 1951) with a 32 KiB window.
#pragma once

#include "net/ZipStreams.h"

namespace kalvo {

// Decodes one deflate stream from `in` into `out` up to and including its
// final block; `in` is left just after the last bit of the stream. Raises
// TZipDataError: kZipBadData for invalid data, kZipReadError when the input
// ends early.
void Inflate(TBitReader& in, TOutputWindow& out);

}  // namespace kalvo
