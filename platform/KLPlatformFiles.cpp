// POSIX files and environment: see the header.
#include "platform/KLPlatformFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace klplatform {

namespace {

KLPathStatus statusOf(const struct stat& info)
{
    KLPathStatus status;
    status.isDirectory = S_ISDIR(info.st_mode);
    status.size = status.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
    status.isRegularFile = S_ISREG(info.st_mode);
    status.isSymbolicLink = S_ISLNK(info.st_mode);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    return status;
}

} // namespace

std::optional<KLPathStatus> pathStatus(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::optional<KLPathStatus> linkStatus(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

bool isReadable(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

bool makeDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::optional<std::string> workingDirectory()
{
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return std::nullopt;
    return std::string(buffer.data());
}

int setVariable(const char* name, const char* value)
{
    if (name == nullptr)
        return EINVAL;
    const int rc = (value == nullptr || *value == '\0') ? ::unsetenv(name) : ::setenv(name, value, 1);
    return rc == 0 ? 0 : errno;
}

int openRegularFile(const std::string& path)
{
    // O_NONBLOCK keeps the open itself from waiting on a pipe without a
    // writer; such files are then refused by their kind.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long readFileAt(int fd, char* buffer, std::size_t capacity, std::uint64_t offset)
{
    if (fd < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, capacity, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace klplatform
