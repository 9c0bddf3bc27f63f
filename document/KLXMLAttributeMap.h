// KLXMLAttributeMap: the attributes of one element by name, in byte order of
// the names, with the operations of a map. Kept as a sorted vector: elements
// have few attributes, and a parsed document has many elements, so a vector
// holds them in a fraction of the memory a tree of nodes takes. Used by the
// thread of the element's tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/KLXMLComplexAttribute2.h"

class KLXMLAttributeMap {
public:
    using Entry = std::pair<std::string, std::unique_ptr<KLXMLComplexAttribute2>>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    iterator find(const std::string& name);
    const_iterator find(const std::string& name) const;
    std::size_t count(const std::string& name) const;
    // Enters the object under name unless the name is present (then the
    // object is dropped); the entry and whether it was entered.
    std::pair<iterator, bool> emplace(const std::string& name, std::unique_ptr<KLXMLComplexAttribute2> object);
    // The slot under name, entered empty when absent.
    std::unique_ptr<KLXMLComplexAttribute2>& operator[](const std::string& name);
    // How many entries went (0 or 1).
    std::size_t erase(const std::string& name);

private:
    // The first entry whose name is not below name.
    const_iterator lowerBound(const std::string& name) const;

    std::vector<Entry> entries_;
};
