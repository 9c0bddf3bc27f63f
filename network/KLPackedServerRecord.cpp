// KLPackedServerRecord: see the header.
#include "network/KLPackedServerRecord.h"

#include "core/KLSharedName.h"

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

// The values that differ from peer to peer of one server.
bool namesThePeer(std::string_view key)
{
    return key == "remoteaddress" || key == "remoteport";
}

} // namespace

KLPackedServerRecord::KLPackedServerRecord(const KLServerCallback_t& record) : kind_(record.kind)
{
    // The peer's own part is sized first and allocated once; the shared
    // part is put together in the thread's scratch text, which is only
    // looked up (every peer of a server has the same one), so a record
    // costs one allocation however many values it has.
    std::size_t peerSize = 0;
    for (const auto& [key, value] : record.values) {
        if (namesThePeer(key))
            peerSize += 2 * sizeof(Length) + key.size() + value.size();
    }
    packed_.reserve(peerSize);
    thread_local std::string shared;
    shared.clear();
    for (const auto& [key, value] : record.values) {
        std::string& packed = namesThePeer(key) ? packed_ : shared;
        appendText(packed, key);
        appendText(packed, value);
    }
    if (!shared.empty())
        shared_ = klsharedname::of(shared);
}

template <typename Visit>
void KLPackedServerRecord::forEach(Visit visit) const
{
    for (const std::string* packed : {shared_.get(), &packed_}) {
        if (packed == nullptr)
            continue;
        std::size_t offset = 0;
        while (offset < packed->size()) {
            const std::string_view key = textAt(*packed, offset);
            const std::string_view value = textAt(*packed, offset);
            if (!visit(key, value))
                return;
        }
    }
}

KLServerCallback_t KLPackedServerRecord::unpack() const
{
    KLServerCallback_t record;
    record.kind = kind_;
    forEach([&record](std::string_view key, std::string_view value) {
        record.values.emplace(key, value);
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
