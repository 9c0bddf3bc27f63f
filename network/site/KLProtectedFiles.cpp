// KLProtectedFiles: see the header.
#include "network/site/KLProtectedFiles.h"

#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

KLProtectedFiles::KLProtectedFiles(const std::vector<std::string>& names, std::chrono::milliseconds refreshInterval,
                                   std::chrono::milliseconds settled)
    : refreshInterval_(refreshInterval), settled_(settled)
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
    // A file remembered as harmless may be one of them now.
    if (found != protected_)
        harmless_.clear();
    protected_ = std::move(found);
    lastRefresh_ = now;
}

bool KLProtectedFiles::contains(const klplatform::KLPathStatus& file) const
{
    const Identity identity{file.device, file.inode};
    const std::int64_t now = klplatform::steadyNanoseconds();
    std::lock_guard<std::mutex> guard(lock_);
    const bool due = std::chrono::nanoseconds(now - lastRefresh_) >= refreshInterval_;
    if (due)
        refreshLocked(now);
    const auto known = harmless_.find(identity);
    if (known != harmless_.end() && known->second.changeTime == file.changeTime &&
        known->second.linkCount == file.linkCount)
        return false;

    if (!due)
        refreshLocked(now);
    if (protected_.count(identity) != 0)
        return true;
    // Renamed away from its protected name it keeps its names; one of its
    // names removed, the rest are no longer the protected file's.
    if (const auto moved = renamedAway_.find(identity); moved != renamedAway_.end() && file.linkCount >= moved->second)
        return true;
    const auto age = std::chrono::system_clock::now().time_since_epoch() - std::chrono::nanoseconds(file.changeTime);
    if (age >= settled_) {
        if (harmless_.size() >= rememberedMost)
            harmless_.clear();
        harmless_[identity] = Seen{file.changeTime, file.linkCount};
    }
    return false;
}
