#include "core/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo {

namespace {

constexpr int kLockTries = 3;

// The description of the byte at `offset` for fcntl's locks.
struct flock ByteAt(int64_t offset)
{
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = off_t(offset);
    byte.l_len = 1;
    return byte;
}

// Takes the whole file's lock (offset < 0) or the byte at `offset`, without
// waiting; 0 on success, else -1 with errno set.
int LockNow(int fd, int64_t offset)
{
    int result;
    if (offset < 0)
        return FlockNow(fd, LOCK_EX | LOCK_NB);
    do {
        struct flock byte = ByteAt(offset);
        result = ::fcntl(fd, F_OFD_SETLK, &byte);
    } while (result != 0 && errno == EINTR);
    return result;
}

// An open of `path` holding the lock, or -1.
int OpenAndLock(const std::string& path, int64_t offset)
{
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (LockNow(fd, offset) != 0) {
            ::close(fd);
            return -1;
        }
        // A lock taken on a file that was deleted and created anew meanwhile
        // locks nothing anybody else sees.
        if (StillNamed(fd, path))
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

int FlockNow(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

bool StillNamed(int fd, const std::string& path)
{
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::unique_ptr<TFileLock> TFileLock::TryLock(const std::string& path)
{
    const int fd = OpenAndLock(path, -1);
    return fd < 0 ? nullptr : std::unique_ptr<TFileLock>(new TFileLock(fd));
}

bool TFileLock::HeldElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = LockNow(fd, -1) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::unique_ptr<TFileLock> TFileLock::TryLockByte(const std::string& path, int64_t offset)
{
    const int fd = OpenAndLock(path, offset);
    return fd < 0 ? nullptr : std::unique_ptr<TFileLock>(new TFileLock(fd));
}

TLockProbe::TLockProbe(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

TLockProbe::~TLockProbe()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TLockProbe::ByteHeldElsewhere(int64_t offset) const
{
    if (fd_ < 0)
        return false;
    // Asked, not taken: a lock taken for a moment could turn away its rightful holder.
    struct flock byte = ByteAt(offset);
    return ::fcntl(fd_, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK;
}

TFileLock::~TFileLock()
{
    ::close(fd_);
}

}  // namespace kalvo
