// KLPlatformFolderWatch: change events of folders (inotify), for keeping
// what was read from a folder true to it without looking again. Its
// descriptor becomes readable when a watched folder, or a name in it,
// changes; the event is queued before the call that made the change
// returns, so a reader that takes the events before it answers a request
// sees every change made before that request was sent.
//
// Threads: none of its own and no lock; the owner serialises add, remove and
// take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klplatform {

class KLPlatformFolderWatch {
public:
    // What one event says.
    enum class Change {
        Name,       // a name in the folder changed (content, status, created, removed, moved)
        FolderGone, // the folder itself was removed, moved, or its watch ended
        Overflow,   // events were lost: anything may have changed
    };
    struct Event {
        int watch = -1;
        Change change = Change::Name;
        // Change::Name: the name in the folder.
        std::string name;
    };

    // No descriptor (isOpen false) when the system gives no watch.
    KLPlatformFolderWatch();
    ~KLPlatformFolderWatch();
    KLPlatformFolderWatch(const KLPlatformFolderWatch&) = delete;
    KLPlatformFolderWatch& operator=(const KLPlatformFolderWatch&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Readable while events wait (non-blocking, close-on-exec).
    int descriptor() const { return fd_; }

    // Watches the folder at path (a link at path is not followed): the watch
    // number, or nothing when it cannot be watched (the watch limit is
    // reached, or path is no folder). Watching a folder again gives its
    // number again.
    std::optional<int> add(const std::string& path);
    void remove(int watch);
    // Appends every event that waits now to events; never waits.
    void take(std::vector<Event>& events);

private:
    int fd_ = -1;
};

} // namespace klplatform
