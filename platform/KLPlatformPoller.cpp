// KLPlatformPoller: epoll, level-triggered.
#include "platform/KLPlatformPoller.h"

#include "platform/KLPlatformSocket.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// At most this many ready descriptors per wait; the rest stay ready (level-triggered) and come
// with the next wait.
constexpr int eventsPerWait = 256;

} // namespace

KLPlatformPoller::KLPlatformPoller() : fd_(epoll_create1(EPOLL_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error("epoll: " + klplatform::errorText(errno));
}

KLPlatformPoller::~KLPlatformPoller()
{
    close(fd_);
}

bool KLPlatformPoller::addReader(int fd, std::uint64_t token)
{
    epoll_event event{};
    // EPOLLRDHUP reports the peer shutting down its writing, so a reader sees end of input without
    // waiting for data.
    event.events = EPOLLIN | EPOLLPRI | EPOLLRDHUP;
    event.data.u64 = token;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool KLPlatformPoller::addSharedReader(int fd, std::uint64_t token)
{
    epoll_event event{};
    // EPOLLEXCLUSIVE can only be given when adding, never through a later modify.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = token;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void KLPlatformPoller::remove(int fd)
{
    // A non-null event pointer, since some kernels reject a null one even for delete.
    epoll_event unused{};
    epoll_ctl(fd_, EPOLL_CTL_DEL, fd, &unused);
}

int KLPlatformPoller::wait(std::vector<Event>& events, int timeoutMs)
{
    // Cleared first, so a failed or interrupted wait leaves no events from an earlier one.
    events.clear();
    epoll_event ready[eventsPerWait];
    const int count = epoll_wait(fd_, ready, eventsPerWait, timeoutMs);
    if (count < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        Event event;
        event.token = ready[i].data.u64;
        // Hang-ups and errors are reported even unrequested; they count as readable so the owner's
        // read meets the end or the error.
        event.readable = (ready[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        event.urgent = (ready[i].events & EPOLLPRI) != 0;
        events.push_back(event);
    }
    return count;
}
