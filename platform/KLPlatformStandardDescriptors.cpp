// KLPlatformStandardDescriptors: /dev/null on closed standard descriptors.
#include "platform/KLPlatformStandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace klplatform {

void openClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so the lowest free one is
        // fd itself; dup2 covers any other outcome.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace klplatform
