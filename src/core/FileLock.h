// Advisory locks (flock) that tell processes of this program apart: a lock is
// held while its object lives, and the kernel drops it when the process ends,
// however it ends, so a killed process never leaves one behind.
#pragma once

#include <memory>
#include <string>

namespace kalvo {

class TFileLock {
public:
    // Locks `path`, creating it (mode 0600) when missing. Null when another
    // open of the file holds the lock, or when it cannot be opened.
    static std::unique_ptr<TFileLock> TryLock(const std::string& path);
    // True when another open of `path` holds the lock at this moment.
    static bool HeldElsewhere(const std::string& path);

    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    explicit TFileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kalvo
