// KLProtectedFiles: see the header.
#include "network/site/KLProtectedFiles.h"

#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> nextId{1};

} // namespace

KLProtectedFiles::KLProtectedFiles(const std::vector<std::string>& names, std::chrono::milliseconds refreshInterval,
                                   std::chrono::milliseconds settled)
    : id_(nextId.fetch_add(1, std::memory_order_relaxed)), refreshInterval_(refreshInterval), settled_(settled)
{
    // The same file named twice (relative to the working directory and below
    // the folder, when the two are one) is looked at once.
    std::error_code error;
    for (const std::string& file : names) {
        const std::string absolute = fs::absolute(file, error).lexically_normal().string();
        const std::string key = error ? file : absolute;
        if (std::find(names_.begin(), names_.end(), key) == names_.end())
            names_.push_back(key);
    }
    std::lock_guard<std::mutex> guard(lock_);
    refreshLocked(klplatform::steadyNanoseconds());
}

void KLProtectedFiles::refreshLocked(std::int64_t now) const
{
    std::set<Identity> found;
    for (const std::string& name : names_) {
        if (const auto status = klplatform::pathStatus(name)) {
            found.emplace(status->device, status->inode);
            if (renamedAway_.size() >= rememberedMost)
                renamedAway_.clear();
            renamedAway_[{status->device, status->inode}] = status->linkCount;
        }
    }
    // A file remembered as harmless (by any thread) may be one of them now.
    if (found != protected_)
        generation_.fetch_add(1, std::memory_order_release);
    protected_ = std::move(found);
    lastRefresh_.store(now, std::memory_order_relaxed);
}

KLProtectedFiles::ThreadView& KLProtectedFiles::threadView() const
{
    // Keyed by id, not by address: an object made where a destroyed one was
    // must not find the other's harmless files. Views of objects gone are
    // dropped with the rest once a thread has seen many.
    thread_local std::unordered_map<std::uint64_t, ThreadView> views;
    auto found = views.find(id_);
    if (found != views.end())
        return found->second;
    if (views.size() >= 64)
        views.clear();
    ThreadView& view = views[id_];
    view.lastRefresh = lastRefresh_.load(std::memory_order_relaxed);
    return view;
}

void KLProtectedFiles::catchUp(ThreadView& view) const
{
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (view.generation != generation) {
        view.harmless.clear();
        view.generation = generation;
    }
}

bool KLProtectedFiles::contains(const klplatform::KLPathStatus& file) const
{
    const Identity identity{file.device, file.inode};
    // A receive loop's wake reading: a look at the names falls due at most
    // one wake late, and the loop reads no clock for it.
    const std::int64_t now = klplatform::wakeNanoseconds();
    ThreadView& view = threadView();
    // Each thread looks at the names on the interval: a protected name made
    // a link to a file it remembers changes nothing of that file.
    const bool due = std::chrono::nanoseconds(now - view.lastRefresh) >= refreshInterval_;
    if (due) {
        std::lock_guard<std::mutex> guard(lock_);
        refreshLocked(now);
        view.lastRefresh = now;
    }
    catchUp(view);
    const auto known = view.harmless.find(identity);
    if (known != view.harmless.end() && known->second.changeTime == file.changeTime &&
        known->second.linkCount == file.linkCount)
        return false;

    std::lock_guard<std::mutex> guard(lock_);
    if (!due) {
        refreshLocked(now);
        view.lastRefresh = now;
    }
    catchUp(view);
    if (protected_.count(identity) != 0)
        return true;
    // Renamed away from its protected name it keeps its names; one of its
    // names removed, the rest are no longer the protected file's.
    if (const auto moved = renamedAway_.find(identity); moved != renamedAway_.end() && file.linkCount >= moved->second)
        return true;
    const auto age = std::chrono::system_clock::now().time_since_epoch() - std::chrono::nanoseconds(file.changeTime);
    if (age >= settled_) {
        if (view.harmless.size() >= rememberedMost)
            view.harmless.clear();
        view.harmless[identity] = Seen{file.changeTime, file.linkCount};
    }
    return false;
}
