// KLPlatformFolderWatch: see the header.
#include "platform/KLPlatformFolderWatch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace klplatform {

namespace {

// Everything that can make a name lead to other bytes or another file, or
// make a file unreadable: content, status (mode, owner, link count), names
// created, removed or moved. Opening and reading are no change.
constexpr std::uint32_t changeMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

KLPlatformFolderWatch::KLPlatformFolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{}

KLPlatformFolderWatch::~KLPlatformFolderWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<int> KLPlatformFolderWatch::add(const std::string& path)
{
    if (fd_ < 0)
        return std::nullopt;
    const int watch = ::inotify_add_watch(fd_, path.c_str(), changeMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch < 0)
        return std::nullopt;
    return watch;
}

void KLPlatformFolderWatch::remove(int watch)
{
    if (fd_ >= 0)
        ::inotify_rm_watch(fd_, watch);
}

void KLPlatformFolderWatch::take(std::vector<Event>& events)
{
    if (fd_ < 0)
        return;
    // Room for many events at once; one event is at most this long.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            Event event;
            event.watch = header.wd;
            if ((header.mask & IN_Q_OVERFLOW) != 0) {
                event.change = Change::Overflow;
            } else if ((header.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
                event.change = Change::FolderGone;
            } else {
                event.change = Change::Name;
                // The name is padded with NULs to the event's length.
                const char* name = buffer + at + sizeof(inotify_event);
                event.name.assign(name, ::strnlen(name, header.len));
            }
            events.push_back(std::move(event));
            at += static_cast<ssize_t>(sizeof(inotify_event) + header.len);
        }
    }
}

} // namespace klplatform
