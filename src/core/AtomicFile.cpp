#include "core/AtomicFile.h"

#include "core/FileLock.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <stdio.h>
#include <sys/file.h>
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

// A file replaced again and again while it is read is given up after this many reads.
constexpr int kReadTries = 5;

// A scratch file is named this, the number of its process, "." and six characters.
constexpr std::string_view kScratchPrefix = ".exchange.";

// The process whose scratch file `name` is; 0 for no scratch file's name.
pid_t ScratchOwner(std::string_view name)
{
    if (!name.starts_with(kScratchPrefix))
        return 0;
    name.remove_prefix(kScratchPrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return error == std::errc() && end != name.data() && *end == '.' ? pid : 0;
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

void TExchangeWriter::Close()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& [folder, scratch] : scratch_)
        if (!scratch.empty())
            ::unlink(scratch.c_str());
    scratch_.clear();
}

// The folder's scratch file, opened, locked and emptied; made when missing,
// and made anew when a reader holds the old one. -1 with errno on failure.
int TExchangeWriter::OpenScratch(const std::string& folder)
{
    std::string& scratch = scratch_[folder];
    if (!scratch.empty()) {
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && FlockNow(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, scratch) && ::ftruncate(fd, 0) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        ::unlink(scratch.c_str());
    }
    scratch = folder + "/" + std::string(kScratchPrefix) + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0 || FlockNow(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(scratch.c_str());
        }
        scratch.clear();
        errno = err;
        return -1;
    }
    return fd;
}

void TExchangeWriter::RemoveLeftovers(const std::string& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const pid_t owner = ScratchOwner(name);
        // The file of a process that still runs stays.
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        // So does one a writer holds locked: its process may run where this
        // one cannot see it (another process namespace).
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && FlockNow(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        if (fd >= 0)
            ::close(fd);
    }
}

void TExchangeWriter::Write(const std::string& path, std::string_view content, unsigned mode)
{
    const std::lock_guard lock(mutex_);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const auto known = scratch_.find(folder);
    if (closed_ || folder.empty() || (known != scratch_.end() && known->second.empty()))
        return WriteFileAtomic(path, content, mode);
    const int fd = OpenScratch(folder);
    if (fd < 0)
        Fail("cannot create a temporary file for", path, errno);
    std::string& scratch = scratch_[folder];
    try {
        if (::fchmod(fd, mode) != 0)
            Fail("cannot set the mode of", scratch, errno);
        WriteAll(fd, content, scratch);
        if (::fdatasync(fd) != 0)
            Fail("cannot flush", scratch, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The lock is held until the exchange is made.
    if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::close(fd);
        return;
    }
    const int err = errno;
    // A new target, or a file system that cannot exchange: the written and
    // flushed scratch file is renamed over the target, as WriteFileAtomic does.
    const bool renamed = (err == ENOENT || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) &&
                         ::rename(scratch.c_str(), path.c_str()) == 0;
    ::close(fd);
    if (!renamed)
        Fail("cannot replace", path, err);
    scratch.clear();
    if (err == ENOENT)
        scratch_.erase(folder);
}

namespace {

std::string ReadOpenFile(int fd, const std::string& path)
{
    std::string result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot read", path, errno);
        }
        if (n == 0)
            return result;
        result.append(buffer, size_t(n));
    }
}

}  // namespace

std::string ReadWholeFile(const std::string& path)
{
    for (int attempt = 1;; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open", path, errno);
        // A writer rewrites a file only under the exclusive lock, and only
        // while it is not the file of this name (TExchangeWriter).
        FlockNow(fd, LOCK_SH);
        std::string result;
        try {
            result = ReadOpenFile(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const bool current = StillNamed(fd, path);
        ::close(fd);
        if (current)
            return result;
        if (attempt == kReadTries)
            Fail("cannot read", path, EAGAIN);
    }
}

}  // namespace kalvo
