#include "core/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

void WriteAll(int fd, std::string_view content, const std::string& path)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", path, errno);
        }
        content.remove_prefix(size_t(n));
    }
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode, TFlush flush)
{
    std::string temp = path + ".tmpXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        Fail("cannot create a temporary file for", path, errno);
    try {
        if (::fchmod(fd, mode) != 0)
            Fail("cannot set the mode of", temp, errno);
        WriteAll(fd, content, temp);
        // The data and the size must be on disk before the rename; the
        // temporary file's times need not be, so fdatasync saves a journal
        // update per write on file systems that keep them apart.
        if (flush == TFlush::Yes && ::fdatasync(fd) != 0)
            Fail("cannot flush", temp, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        Fail("cannot close", temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        Fail("cannot replace", path, err);
    }
    // The folder is not flushed after the rename: a crash may then leave the
    // old content instead of the new, which the promise allows, and a flush
    // per write would make every record save wait for the disk twice.
}

std::string ReadWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open", path, errno);
    std::string result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            Fail("cannot read", path, err);
        }
        if (n == 0)
            break;
        result.append(buffer, size_t(n));
    }
    ::close(fd);
    return result;
}

}  // namespace kalvo
