// KLPlatformConsoleInput: poll on the input and the stop signals, then read.
#include "platform/KLPlatformConsoleInput.h"

#include "platform/KLPlatformStopSignal.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {
// How often a program in the background of its terminal tries again to read
// it: rarely enough to cost nothing, often enough that a word typed after
// "fg" is read at once to the eye.
constexpr int backgroundRetryMilliseconds = 200;

// A read of the terminal fails with EIO while the program's process group
// is in the background (SIGTTIN is ignored); once it is brought to the
// foreground the same read succeeds.
bool inTheBackgroundOf(int fd)
{
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground >= 0 && foreground != ::getpgrp();
}
} // namespace

KLPlatformConsoleInput::KLPlatformConsoleInput(int fd) : fd_(fd)
{
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

bool KLPlatformConsoleInput::stopArrivedWithin(int milliseconds)
{
    // Without the descriptor poll just waits out the time.
    pollfd entry{KLPlatformStopSignal::waitHandle(), POLLIN, 0};
    const nfds_t count = entry.fd >= 0 ? 1 : 0;
    return ::poll(&entry, count, milliseconds) > 0 && (entry.revents & POLLIN);
}

KLPlatformConsoleInput::int_type KLPlatformConsoleInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (interrupted_)
        return traits_type::eof();
    for (;;) {
        pollfd entries[2] = {{fd_, POLLIN, 0}, {KLPlatformStopSignal::waitHandle(), POLLIN, 0}};
        const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
        if (::poll(entries, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return traits_type::eof();
        }
        if (count == 2 && (entries[1].revents & POLLIN)) {
            interrupted_ = true;
            return traits_type::eof();
        }
        if (entries[0].revents == 0)
            continue;
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0 && errno == EIO && inTheBackgroundOf(fd_)) {
            // The terminal stays readable to poll while the read fails, so
            // wait here rather than there.
            if (stopArrivedWithin(backgroundRetryMilliseconds)) {
                interrupted_ = true;
                return traits_type::eof();
            }
            continue;
        }
        if (got <= 0)
            return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
}
