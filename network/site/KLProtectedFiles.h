// KLProtectedFiles: the files that are never served or run for a request (the
// TLS private key, the configuration file), known as files (device and inode)
// whatever name or link leads to them, and under any name a rename gives
// them later: a file once found under a protected name stays protected while
// it has as many names as it had then (a rename keeps them; removing the
// protected name of a file with two names leaves the other one a plain
// file). Its names are looked at again whenever
// a file that is not yet known as harmless is asked about, so a key written
// after the server started, and every link to it, is recognised at once.
//
// A file found harmless is remembered with its change time and link count;
// while both stay, asking about it again costs no look at the file system. A
// new name for it (a hard link, a rename onto a protected name) moves both,
// so it is checked again. A protected name turned into a symbolic link to a
// file already remembered leaves that file untouched: the names are
// therefore also looked at on a short interval (refreshInterval), and
// whenever what they name has changed, nothing stays remembered. Files whose
// change time is younger than `settled` are not remembered at all, since a
// file system with coarse times could change them again within the same
// tick.
//
// Used by every thread that routes requests (the receive loops, the
// runners): every member is safe from any thread. What is known of the
// names is shared under one lock; what was found harmless is each thread's
// own, so a question about a remembered file takes no lock. A thread's
// remembered files are forgotten as soon as any thread finds that the names
// lead to other files.
#pragma once

#include "platform/KLPlatformFiles.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class KLProtectedFiles {
public:
    static constexpr std::chrono::milliseconds defaultRefreshInterval{100};
    static constexpr std::chrono::seconds defaultSettled{2};

    // names are paths as given (relative ones to the working directory);
    // the same path named twice is looked at once.
    explicit KLProtectedFiles(const std::vector<std::string>& names,
                              std::chrono::milliseconds refreshInterval = defaultRefreshInterval,
                              std::chrono::milliseconds settled = defaultSettled);

    // Whether the file (its status as found when it was opened or looked up)
    // is one of the protected files now.
    bool contains(const klplatform::KLPathStatus& file) const;

    const std::vector<std::string>& names() const { return names_; }

private:
    using Identity = std::pair<std::uint64_t, std::uint64_t>; // device, inode
    struct Seen {
        std::int64_t changeTime = 0;
        std::uint64_t linkCount = 0;
    };
    // A bound on what is remembered: past it, everything is forgotten at once.
    static constexpr std::size_t rememberedMost = 4096;

    // What one thread remembers of one set of protected files.
    struct ThreadView {
        // generation_ when harmless was last found true.
        std::uint64_t generation = 0;
        std::int64_t lastRefresh = 0; // the platform's steady clock
        std::map<Identity, Seen> harmless;
    };

    // now: the platform's steady clock, in nanoseconds.
    void refreshLocked(std::int64_t now) const;
    // The calling thread's view of this object (made on its first use).
    ThreadView& threadView() const;
    // Forgets the view's harmless files when the names have led to other
    // files since it last looked.
    void catchUp(ThreadView& view) const;

    // Names the object in the threads' views; never used twice.
    const std::uint64_t id_;
    std::vector<std::string> names_;
    std::chrono::milliseconds refreshInterval_;
    std::chrono::milliseconds settled_;

    // Guards the two members below.
    mutable std::mutex lock_;
    mutable std::set<Identity> protected_;
    // Every file found under a protected name, with its link count then.
    mutable std::map<Identity, std::uint64_t> renamedAway_;
    // Counts the times the names were found leading to other files (changed
    // under lock_): a thread's harmless files of an older count are stale.
    mutable std::atomic<std::uint64_t> generation_{1};
    // When the names were last looked at by any thread (changed under lock_);
    // a thread's first view starts from it.
    mutable std::atomic<std::int64_t> lastRefresh_{0}; // the platform's steady clock
};
