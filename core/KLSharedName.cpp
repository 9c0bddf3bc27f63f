// KLSharedName: see the header.
#include "core/KLSharedName.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace klsharedname {
namespace {

struct Table {
    // Guards names and sweepAt.
    std::mutex lock;
    std::map<std::string, std::weak_ptr<const std::string>, std::less<>> names;
    // Names no holder keeps are swept once the table has grown to this
    // size: twice what was live after the last sweep, so a sweep costs
    // each lookup a constant share.
    std::size_t sweepAt = 64;
};

Table& table()
{
    static Table shared;
    return shared;
}

} // namespace

std::shared_ptr<const std::string> of(std::string_view text)
{
    Table& names = table();
    std::lock_guard<std::mutex> guard(names.lock);
    auto found = names.names.find(text);
    if (found != names.names.end()) {
        if (std::shared_ptr<const std::string> live = found->second.lock())
            return live;
    } else {
        if (names.names.size() >= names.sweepAt) {
            std::erase_if(names.names, [](const auto& entry) { return entry.second.expired(); });
            names.sweepAt = std::max<std::size_t>(64, 2 * names.names.size());
        }
        found = names.names.emplace(std::string(text), std::weak_ptr<const std::string>()).first;
    }
    auto made = std::make_shared<const std::string>(text);
    found->second = made;
    return made;
}

std::size_t remembered()
{
    Table& names = table();
    std::lock_guard<std::mutex> guard(names.lock);
    return names.names.size();
}

} // namespace klsharedname
