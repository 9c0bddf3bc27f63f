// klplatform console output: see the header.
#include "platform/KLPlatformConsoleOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klplatform {
namespace {

enum class Way {
    OwnDescriptor, // a non-blocking descriptor of our own on the same pipe or terminal
    Send,          // a socket: send without waiting
    Probe,         // poll first, then at most PIPE_BUF bytes, which a pipe takes whole
    Plain,         // a file or a device that does not make writers wait
};

// How one standard stream is written. Standard output and error can be
// pointed elsewhere while the program runs (tests do), so the file behind
// the descriptor is looked at on every write and the way is chosen again when
// it changed.
struct Target {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    Way way = Way::Plain;
    int own = -1;
};

// Guarded by the console's lock, under which every write is made.
Target targets[2];

int standardDescriptor(StandardStream stream)
{
    return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

Target& targetFor(StandardStream stream)
{
    const int fd = standardDescriptor(stream);
    Target& target = targets[stream == StandardStream::Output ? 0 : 1];
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // A closed stream: a plain write fails and the text is let go.
        target = Target{};
        return target;
    }
    if (target.known && target.device == info.st_dev && target.inode == info.st_ino)
        return target;
    if (target.own >= 0)
        ::close(target.own);
    target = Target{};
    target.known = true;
    target.device = info.st_dev;
    target.inode = info.st_ino;
    if (S_ISSOCK(info.st_mode)) {
        target.way = Way::Send;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // Setting O_NONBLOCK on descriptor 1 itself would change the file
        // description the shell shares, and leave its terminal non-blocking.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        target.own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        target.way = target.own >= 0 ? Way::OwnDescriptor : Way::Probe;
    }
    return target;
}

bool writableNow(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

StandardWrite writeStandardNow(StandardStream stream, const char* data, std::size_t size)
{
    StandardWrite result;
    if (size == 0)
        return result;
    const Target& target = targetFor(stream);
    const int fd = standardDescriptor(stream);
    ssize_t rc;
    do {
        switch (target.way) {
        case Way::OwnDescriptor:
            rc = ::write(target.own, data, size);
            break;
        case Way::Send:
            rc = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Way::Probe:
            if (!writableNow(fd)) {
                rc = -1;
                errno = EAGAIN;
                break;
            }
            rc = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
            break;
        default:
            rc = ::write(fd, data, size);
            break;
        }
    } while (rc < 0 && errno == EINTR);
    if (rc >= 0)
        result.written = static_cast<std::size_t>(rc);
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        result.failed = true;
    return result;
}

void waitStandardWritable(bool output, bool error, int wakeFd, int timeoutMs, bool& outputReady, bool& errorReady)
{
    outputReady = false;
    errorReady = false;
    pollfd entries[3];
    nfds_t count = 0;
    int outIndex = -1;
    int errIndex = -1;
    if (output) {
        outIndex = static_cast<int>(count);
        entries[count++] = pollfd{STDOUT_FILENO, POLLOUT, 0};
    }
    if (error) {
        errIndex = static_cast<int>(count);
        entries[count++] = pollfd{STDERR_FILENO, POLLOUT, 0};
    }
    if (wakeFd >= 0)
        entries[count++] = pollfd{wakeFd, POLLIN, 0};
    if (::poll(entries, count, timeoutMs) <= 0)
        return;
    // An error or a hang-up counts as ready: the write then fails at once
    // and the text is let go instead of waiting for ever.
    if (outIndex >= 0)
        outputReady = entries[outIndex].revents != 0;
    if (errIndex >= 0)
        errorReady = entries[errIndex].revents != 0;
}

} // namespace klplatform
