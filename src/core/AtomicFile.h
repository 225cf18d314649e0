// Writing files so that a crash at any moment leaves the old or the new content.
#pragma once

#include <string>
#include <string_view>

namespace kalvo {

// Whether a write waits until its data is on the disk. Unflushed, the new
// content survives the end of the process at any moment (it is in the
// system's cache), but not a crash of the system.
enum class TFlush { Yes, No };

// Writes `content` to a temporary file in the folder of `path`, flushes it to
// disk (unless told not to) and renames it over `path`. `mode` sets the
// permission bits of the new file (the old file's bits are not carried over).
// Throws std::runtime_error with the reason on failure; `path` is then left as
// it was.
void WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode = 0644,
                     TFlush flush = TFlush::Yes);

// Reads a whole file. Throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace kalvo
