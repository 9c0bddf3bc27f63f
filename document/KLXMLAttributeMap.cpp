// KLXMLAttributeMap: see the header. Runs on the thread of the element's tree.
#include "document/KLXMLAttributeMap.h"

#include <algorithm>

KLXMLAttributeMap::const_iterator KLXMLAttributeMap::lowerBound(const std::string& name) const
{
    // Binary search with byte-wise string comparison; it needs the vector sorted, which holds
    // because entries are only inserted at their lower bound.
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& entry, const std::string& key) { return entry.first < key; });
}

KLXMLAttributeMap::const_iterator KLXMLAttributeMap::find(const std::string& name) const
{
    const auto at = lowerBound(name);
    // Example: with names {"class", "id"}, "href" lands on "id", which is not equal, so end is
    // returned.
    return at != entries_.end() && at->first == name ? at : entries_.end();
}

KLXMLAttributeMap::iterator KLXMLAttributeMap::find(const std::string& name)
{
    // The search is done once in const form and turned into a mutable iterator by its offset from
    // the start.
    return entries_.begin() + (static_cast<const KLXMLAttributeMap&>(*this).find(name) - entries_.cbegin());
}

std::size_t KLXMLAttributeMap::count(const std::string& name) const
{
    return find(name) != entries_.end() ? 1 : 0;
}

std::pair<KLXMLAttributeMap::iterator, bool> KLXMLAttributeMap::emplace(const std::string& name,
                                                                        std::unique_ptr<KLXMLComplexAttribute2> object)
{
    // The same position serves both as the hit test and as the insertion point that keeps the
    // order. On a hit, the object passed in is destroyed when the parameter goes out of scope.
    const auto at = entries_.begin() + (lowerBound(name) - entries_.cbegin());
    if (at != entries_.end() && at->first == name)
        return {at, false};
    return {entries_.emplace(at, name, std::move(object)), true};
}

std::unique_ptr<KLXMLComplexAttribute2>& KLXMLAttributeMap::operator[](const std::string& name)
{
    // A new slot holds null until the caller fills it.
    return emplace(name, nullptr).first->second;
}

std::size_t KLXMLAttributeMap::erase(const std::string& name)
{
    const auto at = find(name);
    if (at == entries_.end())
        return 0;
    // Erasing shifts the later entries down, so the order stays sorted.
    entries_.erase(at);
    return 1;
}
