#include "core/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo {

namespace {

constexpr int kLockTries = 3;

// True when `fd` is still the file named `path`: a lock taken on a file that
// was deleted and created anew meanwhile locks nothing anybody else sees.
bool StillNamed(int fd, const std::string& path)
{
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

int LockNow(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

std::unique_ptr<TFileLock> TFileLock::TryLock(const std::string& path)
{
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        if (LockNow(fd) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (StillNamed(fd, path))
            return std::unique_ptr<TFileLock>(new TFileLock(fd));
        ::close(fd);
    }
    return nullptr;
}

bool TFileLock::HeldElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = LockNow(fd) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TFileLock::~TFileLock()
{
    ::close(fd_);
}

}  // namespace kalvo
