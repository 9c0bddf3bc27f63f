// KLPackedServerRecord: see the header.
#include "network/KLPackedServerRecord.h"

#include <cstdint>
#include <cstring>

namespace {

using Length = std::uint32_t;

void appendText(std::string& packed, const std::string& text)
{
    const auto length = static_cast<Length>(text.size());
    packed.append(reinterpret_cast<const char*>(&length), sizeof length);
    packed.append(text);
}

// The text at offset, and the offset after it.
std::string_view textAt(const std::string& packed, std::size_t& offset)
{
    Length length = 0;
    std::memcpy(&length, packed.data() + offset, sizeof length);
    offset += sizeof length;
    const std::string_view text(packed.data() + offset, length);
    offset += length;
    return text;
}

} // namespace

KLPackedServerRecord::KLPackedServerRecord(const KLServerCallback_t& record) : kind_(record.kind)
{
    std::size_t size = 0;
    for (const auto& [key, value] : record.values)
        size += 2 * sizeof(Length) + key.size() + value.size();
    packed_.reserve(size);
    for (const auto& [key, value] : record.values) {
        appendText(packed_, key);
        appendText(packed_, value);
    }
}

template <typename Visit>
void KLPackedServerRecord::forEach(Visit visit) const
{
    std::size_t offset = 0;
    while (offset < packed_.size()) {
        const std::string_view key = textAt(packed_, offset);
        const std::string_view value = textAt(packed_, offset);
        if (!visit(key, value))
            return;
    }
}

KLServerCallback_t KLPackedServerRecord::unpack() const
{
    KLServerCallback_t record;
    record.kind = kind_;
    // Packed in the map's order: each value goes in at the end.
    forEach([&record](std::string_view key, std::string_view value) {
        record.values.emplace_hint(record.values.end(), key, value);
        return true;
    });
    return record;
}

std::string_view KLPackedServerRecord::value(std::string_view key) const
{
    std::string_view found;
    forEach([&](std::string_view name, std::string_view value) {
        if (name != key)
            return true;
        found = value;
        return false;
    });
    return found;
}
