// KLOpenFileCache: see the header.
#include "network/site/KLOpenFileCache.h"

#include "network/KLDescriptorAccount.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformSocket.h"

#include <algorithm>

namespace {

// Whether this thread's loop takes the changes before its requests. A
// thread-local, because the look-up happens deep below the loop (in the
// router, called by the request handler) and only the loop knows that it
// waits for the watch descriptor.
thread_local bool loopTakesChanges = false;

} // namespace

KLOpenFileCache::LoopTakesChanges::LoopTakesChanges()
{
    loopTakesChanges = true;
}

KLOpenFileCache::LoopTakesChanges::~LoopTakesChanges()
{
    loopTakesChanges = false;
}

KLOpenFileCache& KLOpenFileCache::shared()
{
    // Never destroyed: a receive loop that outlives the program's end may
    // still take its changes.
    static KLOpenFileCache* const cache = new KLOpenFileCache(
        mostEntries, descriptorsFor(klplatform::descriptorLimit()), KLDescriptorAccount::shared().units());
    return *cache;
}

std::size_t KLOpenFileCache::descriptorsFor(long descriptorLimit)
{
    // What the connection budget keeps free: a quarter of the limit, at
    // least the reserve (no known limit: the reserve).
    const std::size_t limit = descriptorLimit > 0 ? static_cast<std::size_t>(descriptorLimit) : 0;
    return std::min(mostEntries, KLHttpLimits::descriptorReserveFor(limit) / 8);
}

KLOpenFileCache::KLOpenFileCache(std::size_t maxEntries, std::size_t maxDescriptors,
                                 std::shared_ptr<KLBodyBudget> account)
    : maxEntries_(maxEntries), maxDescriptors_(maxDescriptors), account_(std::move(account))
{}

void KLOpenFileCache::takeChanges()
{
    std::lock_guard<std::mutex> guard(lock_);
    takeChangesLocked();
}

void KLOpenFileCache::takeChangesLocked()
{
    events_.clear();
    watch_.take(events_);
    if (events_.empty())
        return;
    ++changesTaken_;
    for (const auto& event : events_) {
        using Change = klplatform::KLPlatformFolderWatch::Change;
        if (event.change == Change::Overflow) {
            // Anything may have changed: nothing kept is trusted.
            while (!entries_.empty())
                eraseLocked(entries_.begin());
            continue;
        }
        const auto folder = folders_.find(event.watch);
        if (folder == folders_.end())
            continue;
        // A copy: dropping may forget the watch.
        std::string path = folder->second;
        if (event.change == Change::Name) {
            dropLocked(path + event.name);
            continue;
        }
        // The folder itself went (or moved): all of it, its own watch
        // included.
        path.pop_back();
        dropLocked(path);
    }
}

void KLOpenFileCache::dropLocked(const std::string& path)
{
    // path itself and every path below it; "a" also begins "a.txt", which
    // stays.
    const auto below = [&path](const std::string& key) { return key.size() == path.size() || key[path.size()] == '/'; };
    for (auto it = entries_.lower_bound(path); it != entries_.end() && it->first.starts_with(path);) {
        auto next = std::next(it);
        if (below(it->first))
            eraseLocked(it);
        it = next;
    }
    // A folder below it is no longer found at its path: its watch would
    // name the wrong folder.
    const std::string folder = path + "/";
    for (auto it = watches_.lower_bound(folder); it != watches_.end() && it->first.starts_with(folder);) {
        watch_.remove(it->second);
        folders_.erase(it->second);
        it = watches_.erase(it);
    }
}

void KLOpenFileCache::eraseLocked(std::map<std::string, Kept>::iterator found)
{
    if (found->second.entry->file.isOpen())
        --descriptors_;
    uses_.erase(found->second.use);
    // The descriptor closes with the entry's last holder: an answer that
    // still sends it keeps it.
    entries_.erase(found);
}

std::shared_ptr<const KLOpenFileCache::Entry> KLOpenFileCache::find(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!loopTakesChanges)
        takeChangesLocked();
    const auto found = entries_.find(path);
    if (found == entries_.end())
        return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.entry;
}

std::optional<std::uint64_t> KLOpenFileCache::prepare(const std::string& root, const std::string& relative)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!watch_.isOpen() || maxEntries_ == 0)
        return std::nullopt;
    // The folders from the root down, each watched before the one below it,
    // so a folder swapped in between is seen by its parent's watch.
    std::size_t end = 0;
    for (;;) {
        const std::string folder = root + relative.substr(0, end);
        if (watches_.count(folder) == 0) {
            const std::optional<int> watch = watch_.add(folder);
            if (!watch)
                return std::nullopt;
            // A folder watched under another path already (a renamed folder
            // whose events were not taken yet) is known by its new path.
            if (const auto known = folders_.find(*watch); known != folders_.end())
                watches_.erase(known->second);
            watches_[folder] = *watch;
            folders_[*watch] = folder;
        }
        const std::size_t slash = relative.find('/', end);
        if (slash == std::string::npos)
            break;
        end = slash + 1;
    }
    return changesTaken_;
}

void KLOpenFileCache::keep(const std::string& path, std::uint64_t ticket, std::shared_ptr<const Entry> entry)
{
    if (!entry)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    if (ticket != changesTaken_)
        return;
    if (entry->file.isOpen() && maxDescriptors_ == 0)
        return;
    KLBodyReservation held;
    if (entry->file.isOpen() && account_) {
        // Kept only while the process has descriptors to spare.
        held = account_->tryReserve(1);
        if (held.bytes() == 0)
            return;
    }
    if (const auto found = entries_.find(path); found != entries_.end())
        eraseLocked(found);
    uses_.push_front(path);
    if (entry->file.isOpen())
        ++descriptors_;
    entries_.emplace(path, Kept{std::move(entry), uses_.begin(), std::move(held)});
    evictLocked();
}

void KLOpenFileCache::evictLocked()
{
    while (entries_.size() > maxEntries_)
        eraseLocked(entries_.find(uses_.back()));
    // The least recently used of those that hold a descriptor.
    for (auto use = uses_.end(); descriptors_ > maxDescriptors_ && use != uses_.begin();) {
        --use;
        const auto found = entries_.find(*use);
        if (!found->second.entry->file.isOpen())
            continue;
        use = std::next(use);
        eraseLocked(found);
    }
}

std::size_t KLOpenFileCache::closeDescriptors()
{
    std::vector<std::shared_ptr<const Entry>> closing;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->second.entry->file.isOpen()) {
                closing.push_back(it->second.entry);
                eraseLocked(it);
            }
            it = next;
        }
    }
    // Closed here, outside the lock (unless an answer still sends one).
    return closing.size();
}

std::size_t KLOpenFileCache::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

std::size_t KLOpenFileCache::descriptorsHeld() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return descriptors_;
}
