// KLOpenFileCache: the files of the served folders kept open for the next
// request of the same path, so that answering it again costs no open, no
// status, no read and no close. A small file (up to smallFile bytes) is kept
// as its bytes, a larger one as the descriptor that was opened and checked;
// both with the status found when it was opened and the media type of the
// name asked for.
//
// It stays true to the folders by their own change events, never by a clock:
// every folder on the path of a kept file is watched (KLPlatformFolderWatch),
// and a change of a name in one drops every entry found through that name.
// A folder that cannot be watched (the system's watch limit) keeps nothing
// of its files. Whoever answers a request takes the waiting events first
// (takeChanges): the receive loops do it when the watch descriptor is
// readable, in the same wake and before the requests they read in it; any
// other thread's look-up takes them itself.
//
// Bounded by entries and by descriptors held (within the descriptors the
// connection budget leaves free, each taken from the process's descriptor
// account); the least recently used goes first, and
// closeDescriptors gives every held descriptor back at once when a request
// would otherwise find none.
//
// One cache serves the process (shared()): one watch descriptor for every
// folder, so the loops have one descriptor to wait for. Every member is safe
// from any thread (one lock; under it only the watch's calls, and the close
// of a descriptor whose entry goes and which no answer holds).
#pragma once

#include "network/http/KLBodyBudget.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformFiles.h"
#include "platform/KLPlatformFolderWatch.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class KLOpenFileCache {
public:
    // Files up to this length are kept as their bytes.
    static constexpr std::size_t smallFile = KLHttpLimits::smallFile;
    static constexpr std::size_t mostEntries = 1000;

    // What is kept of one file; never changed once kept.
    struct Entry {
        // Found when it was opened: size, identity, change time.
        klplatform::KLPathStatus status;
        // A view of the process's media-type table (KLMediaTypes::system),
        // which lives as long as the program.
        std::string_view mediaType;
        // A small file: all its bytes (status.size of them).
        std::shared_ptr<const std::string> bytes;
        // A larger file: the descriptor opened and checked.
        klplatform::KLOpenDescriptor file;
    };

    // The process's cache, bounded by what the descriptor limit leaves.
    static KLOpenFileCache& shared();

    // At most maxEntries entries, at most maxDescriptors of them holding a
    // descriptor, each taken from account when one is given (a descriptor
    // it has no room for is not kept).
    KLOpenFileCache(std::size_t maxEntries, std::size_t maxDescriptors,
                    std::shared_ptr<KLBodyBudget> account = nullptr);
    KLOpenFileCache(const KLOpenFileCache&) = delete;
    KLOpenFileCache& operator=(const KLOpenFileCache&) = delete;

    // The bound on descriptors for a process with this descriptor limit: an
    // eighth of the descriptors kept out of the connection budget.
    static std::size_t descriptorsFor(long descriptorLimit);

    // Readable while changes wait to be taken; -1 when the system gives no
    // watch (then nothing is ever kept).
    int watchDescriptor() const { return watch_.descriptor(); }

    // Drops what the waiting change events concern.
    void takeChanges();

    // The entry kept for path (the resolved folder's path with the relative
    // path below it), or none. Takes the waiting changes first unless the
    // calling thread's loop does (LoopTakesChanges).
    std::shared_ptr<const Entry> find(const std::string& path);

    // Before a file below root (resolved, ending in "/") is opened to be
    // kept: watches every folder from root down to the file's own. A ticket
    // for keep when all are watched; none when the file cannot be kept.
    std::optional<std::uint64_t> prepare(const std::string& root, const std::string& relative);
    // Keeps the entry for root + relative, unless a change was taken since
    // the ticket was given (the entry may already be stale).
    void keep(const std::string& path, std::uint64_t ticket, std::shared_ptr<const Entry> entry);

    // Closes every descriptor held (their entries go); the number closed.
    std::size_t closeDescriptors();

    std::size_t size() const;
    std::size_t descriptorsHeld() const;

    // Marks the thread, while it lives, as one whose loop takes the changes
    // whenever the watch descriptor is readable, before the requests it reads
    // in the same wake: its look-ups need not look at the watch themselves.
    class LoopTakesChanges {
    public:
        LoopTakesChanges();
        ~LoopTakesChanges();
        LoopTakesChanges(const LoopTakesChanges&) = delete;
        LoopTakesChanges& operator=(const LoopTakesChanges&) = delete;
    };

private:
    struct Kept {
        std::shared_ptr<const Entry> entry;
        std::list<std::string>::iterator use;
        // The kept descriptor's place in the account.
        KLBodyReservation held;
    };

    void takeChangesLocked();
    // Drops the entries of path and of everything below it, and the watches
    // of folders below it (their paths are no longer theirs).
    void dropLocked(const std::string& path);
    void eraseLocked(std::map<std::string, Kept>::iterator found);
    void evictLocked();

    const std::size_t maxEntries_;
    const std::size_t maxDescriptors_;
    const std::shared_ptr<KLBodyBudget> account_;

    // Guards every member below.
    mutable std::mutex lock_;
    klplatform::KLPlatformFolderWatch watch_;
    // Kept files by path; ordered, so a folder's entries are one range.
    std::map<std::string, Kept> entries_;
    // Most recently used first.
    std::list<std::string> uses_;
    std::size_t descriptors_ = 0;
    // Watched folders (path ending in "/") and the reverse.
    std::map<std::string, int> watches_;
    std::unordered_map<int, std::string> folders_;
    // Counts the changes taken; a ticket is its value when it was given.
    std::uint64_t changesTaken_ = 0;
    std::vector<klplatform::KLPlatformFolderWatch::Event> events_;
};
