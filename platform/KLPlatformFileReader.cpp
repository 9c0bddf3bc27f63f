// KLPlatformFileReader: see the header.
#include "platform/KLPlatformFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klplatform {

KLPlatformFileReader::~KLPlatformFileReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool KLPlatformFileReader::open(const std::string& path)
{
    if (fd_ >= 0)
        return false;
    // O_NONBLOCK keeps the open itself from waiting on a pipe without writer;
    // such files are then refused by their kind.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    ranOut_ = fd < 0 && (errno == EMFILE || errno == ENFILE);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    directory_ = S_ISDIR(status.st_mode);
    length_ = directory_ ? 0 : static_cast<std::uint64_t>(status.st_size);
    return true;
}

long KLPlatformFileReader::read(char* buffer, std::size_t capacity)
{
    if (fd_ < 0)
        return -1;
    if (directory_ || capacity == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

int KLPlatformFileReader::takeDescriptor()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace klplatform
