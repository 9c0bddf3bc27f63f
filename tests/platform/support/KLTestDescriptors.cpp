// The descriptor and socket helpers of the tests, over the POSIX calls.
#include "tests/platform/support/KLTestDescriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace klplatform {

void setResetOnClose(int fd)
{
    linger value{};
    value.l_onoff = 1;
    value.l_linger = 0;
    // Linger on with a zero time makes close reset the connection instead of ending it normally;
    // the setsockopt result is not checked.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

long raiseDescriptorLimit(long want)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    rlim_t target = static_cast<rlim_t>(want);
    // want is cut to the hard limit unless that is unlimited: want 1200 with a hard limit of 1024
    // gives 1024.
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max)
        target = limit.rlim_max;
    // Only raises; the limit is read again, so the return is what is in force even when setrlimit
    // fails.
    if (target > limit.rlim_cur) {
        limit.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

long setDescriptorLimit(long value)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    long previous = static_cast<long>(limit.rlim_cur);
    // Only the soft limit changes; the previous value is returned whether or not setrlimit
    // succeeds.
    limit.rlim_cur = static_cast<rlim_t>(value);
    setrlimit(RLIMIT_NOFILE, &limit);
    return previous;
}

int duplicateAtLeast(int fd, int minimum)
{
    // Takes the lowest free number at or above minimum, close-on-exec, or -1 on failure.
    return fcntl(fd, F_DUPFD_CLOEXEC, minimum);
}

} // namespace klplatform
