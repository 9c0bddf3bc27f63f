// KLPlatformConsoleInput: poll on the input and the stop pipe, then read.
#include "platform/KLPlatformConsoleInput.h"

#include "platform/KLPlatformStopSignal.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

KLPlatformConsoleInput::KLPlatformConsoleInput(int fd) : fd_(fd)
{
    setg(buffer_.data(), buffer_.data(), buffer_.data());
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
        if (got <= 0)
            return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
}
