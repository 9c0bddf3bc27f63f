// KLPlatformWake: an eventfd counter used as a level-triggered wake-up.
#include "platform/KLPlatformWake.h"

#include "platform/KLPlatformSocket.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

KLPlatformWake::KLPlatformWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::runtime_error("eventfd: " + klplatform::errorText(errno));
}

KLPlatformWake::~KLPlatformWake()
{
    close(fd_);
}

void KLPlatformWake::signal()
{
    // A signal already given and not yet drained makes the descriptor
    // readable anyway: no second write.
    if (pending_.exchange(true))
        return;
    uint64_t one = 1;
    // A full counter (never reached in practice) still leaves it readable.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool KLPlatformWake::drain()
{
    uint64_t value = 0;
    ssize_t got;
    do {
        got = read(fd_, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    // Cleared after reading: a signal that found the flag set before this
    // point has its work seen by the caller, who looks after draining; one
    // that sets it afterwards writes again. Clearing first would let a write
    // be read here while its flag stays set, and every later signal would
    // then be skipped with nothing left to wake the waiter.
    pending_.store(false);
    return got == sizeof value && value > 0;
}

bool KLPlatformWake::wait(int timeoutMs)
{
    if (!klplatform::waitReadable(fd_, timeoutMs))
        return false;
    return drain();
}
