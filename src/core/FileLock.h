// Advisory locks that tell processes of this program apart: a lock is held
// while its object lives, and the kernel drops it when the process ends,
// however it ends, so a killed process never leaves one behind. A lock holds
// either a whole file (flock) or one byte of a file that many locks share
// (an open file description lock), which spares a file per lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kalvo {

// True when the open file `fd` is still the file named `path` (not deleted,
// replaced or renamed away since it was opened).
bool StillNamed(int fd, const std::string& path);

// flock(fd, operation), tried again when a signal interrupts it; 0 on
// success, else -1 with errno set.
int FlockNow(int fd, int operation);

class TFileLock {
public:
    // Locks `path`, creating it (mode 0600) when missing. Null when another
    // open of the file holds the lock, or when it cannot be opened.
    static std::unique_ptr<TFileLock> TryLock(const std::string& path);
    // True when another open of `path` holds the lock at this moment.
    static bool HeldElsewhere(const std::string& path);
    // Locks the byte at `offset` (0 to 2^62) of `path`, creating the file
    // (mode 0600, left empty) when missing. Null when another open of the
    // file holds that byte, or when it cannot be opened.
    static std::unique_ptr<TFileLock> TryLockByte(const std::string& path, int64_t offset);

    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    explicit TFileLock(int fd) : fd_(fd) {}
    int fd_;
};

// One open of a lock file, to ask about its bytes (those TryLockByte takes),
// many in turn. A missing file holds no lock.
class TLockProbe {
public:
    explicit TLockProbe(const std::string& path);
    ~TLockProbe();
    TLockProbe(const TLockProbe&) = delete;
    TLockProbe& operator=(const TLockProbe&) = delete;

    // True when another open of the file holds the byte at `offset` now.
    bool ByteHeldElsewhere(int64_t offset) const;

private:
    int fd_;
};

}  // namespace kalvo
