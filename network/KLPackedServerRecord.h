// KLPackedServerRecord: a server event record (KLServerCallback_t) kept in
// one block of bytes, for a record that is held long and read seldom: the
// peer record of every open connection. A map of six texts costs a dozen
// allocations; packed, it costs one. It is unpacked into a record where one
// is needed (a message read from the connection), and single values are read
// from it in place. The values that name the peer (its address and port)
// are its own; the rest, which every peer of one server shares, are packed
// once and shared (klsharedname), so a waiting connection keeps only its
// peer's part.
//
// Threads: fixed once built; any thread reads it.
#pragma once

#include "network/KLServerCallback.h"

#include <memory>
#include <string>
#include <string_view>

class KLPackedServerRecord {
public:
    KLPackedServerRecord() = default;
    explicit KLPackedServerRecord(const KLServerCallback_t& record);

    KLServerEventKind kind() const { return kind_; }
    // The record as it was given.
    KLServerCallback_t unpack() const;
    // The value of the key, or "" when the record has none.
    std::string_view value(std::string_view key) const;
    // Bytes held on the heap for this record alone (the shared part not
    // counted).
    std::size_t storage() const { return packed_.capacity() > std::string().capacity() ? packed_.capacity() : 0; }

private:
    // Calls visit(key, value) for each value in the record's order.
    template <typename Visit>
    void forEach(Visit visit) const;

    KLServerEventKind kind_{};
    // Each key and value as its length (four bytes, native order) and its
    // bytes, so that any text, a NUL in it included, comes back as it was:
    // the peer's own values here, the others in shared_ (null when none).
    std::string packed_;
    std::shared_ptr<const std::string> shared_;
};
