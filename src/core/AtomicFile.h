// Writing files so that a crash at any moment leaves the old or the new content.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Replaces whole files, flushed, like WriteFileAtomic, without creating a file
// per write: the content goes into a scratch file of this object in the
// target's folder, is flushed, and the two files are exchanged in one step
// (renameat2 with RENAME_EXCHANGE). The scratch file then holds the target's
// old content and takes the next write to any file of that folder. A target
// that does not exist yet takes the scratch file's place (a plain rename);
// where the file system cannot exchange, writes go through WriteFileAtomic.
//
// A scratch file is locked (flock, exclusive) while it is rewritten, and
// ReadWholeFile reads under the shared lock and checks that what it read is
// still the file of that name, so a reader never sees a file half rewritten;
// a scratch file a reader holds is set aside for a new one. The scratch files
// are deleted by Close or with the object.
class TExchangeWriter {
public:
    TExchangeWriter() = default;
    ~TExchangeWriter() { Close(); }
    TExchangeWriter(const TExchangeWriter&) = delete;
    TExchangeWriter& operator=(const TExchangeWriter&) = delete;

    // Throws std::runtime_error with the reason on failure; `path` is then
    // left as it was.
    void Write(const std::string& path, std::string_view content, unsigned mode);
    // Deletes the scratch files; later writes go through WriteFileAtomic.
    void Close();
    // Deletes the scratch files among `names` (files of `folder`) that
    // processes which ended without closing their writer (killed, crashed)
    // left behind.
    static void RemoveLeftovers(const std::string& folder, const std::vector<std::string>& names);

private:
    int OpenScratch(const std::string& folder);
    std::mutex mutex_;
    bool closed_ = false;
    // Per folder: the scratch file's path, or "" where exchanging failed.
    std::unordered_map<std::string, std::string> scratch_;
};

// Reads a whole file, as one version of it (see TExchangeWriter). Throws
// std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace kalvo
