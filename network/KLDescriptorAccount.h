// KLDescriptorAccount: the one account of the descriptors the process's load
// makes it open, whoever opens them: the sockets of accepted connections
// (counted where they are, KLSocketIPvx), the files that queued answers hold
// (each connection counts its own), request bodies and script answers in
// files, the script runs' pipes (each hub takes its runners' share for its
// whole life) and the open-file cache's descriptors. It holds the descriptor
// limit less what the process keeps for itself (KLHttpLimits::
// descriptorAccountFor), so that all of them together never fill the table,
// however their own shares add up.
//
// A part that finds it short first has descriptors given back by those who
// hold them for no one (KLTransceiver::makeDescriptorRoom: the cache's, then
// those of peers that take none of their answers), and refuses only then:
// a listener leaves the peer waiting, a file answer or a body in a file is
// 503, the cache keeps the file's bytes or nothing.
//
// Threads: any; the count is one atomic (KLBodyBudget).
#pragma once

#include "network/http/KLBodyBudget.h"

#include <cstdint>
#include <memory>

class KLDescriptorAccount {
public:
    // The process's account, sized from its descriptor limit on first use.
    static KLDescriptorAccount& shared();

    // An account of capacity descriptors; with countSockets, the accepted
    // sockets take from it too.
    explicit KLDescriptorAccount(std::uint64_t capacity, bool countSockets = true);
    KLDescriptorAccount(const KLDescriptorAccount&) = delete;
    KLDescriptorAccount& operator=(const KLDescriptorAccount&) = delete;

    // The count: reservations of it, and budgets that sit within it.
    const std::shared_ptr<KLBodyBudget>& units() const { return units_; }
    std::uint64_t capacity() const { return units_->total(); }
    // Descriptors that may still be opened within it.
    std::uint64_t room() const { return units_->room(); }
    bool hasRoom(std::uint64_t count = 1) const { return room() >= count; }

private:
    const std::shared_ptr<KLBodyBudget> units_;
};
