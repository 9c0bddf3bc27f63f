// KLBodyBudget: what the request bodies of one hub's connections (so, of the
// process) hold at the same time: bytes in memory, or bytes and files on
// disk. A body that a script reads is kept in memory only when it is small
// and fits in what is left; otherwise it goes to a file (KLXHeader::spoolBody)
// when the file budgets have room for it. A reservation gives its units
// back when the message that holds it ends.
//
// Threads: any (buffer-processing jobs reserve, whichever thread drops the
// last reference to a message releases); the count is one atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class KLBodyBudget;

// Bytes taken from a budget, given back when the reservation ends.
class KLBodyReservation {
public:
    KLBodyReservation() = default;
    KLBodyReservation(std::shared_ptr<KLBodyBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes)
    {}
    ~KLBodyReservation();
    KLBodyReservation(KLBodyReservation&& other) noexcept;
    KLBodyReservation& operator=(KLBodyReservation&& other) noexcept;
    KLBodyReservation(const KLBodyReservation&) = delete;
    KLBodyReservation& operator=(const KLBodyReservation&) = delete;

    std::uint64_t bytes() const { return bytes_; }

private:
    void giveBack();

    std::shared_ptr<KLBodyBudget> budget_;
    std::uint64_t bytes_ = 0;
};

class KLBodyBudget : public std::enable_shared_from_this<KLBodyBudget> {
public:
    explicit KLBodyBudget(std::uint64_t bytes) : total_(bytes) {}

    // Takes the bytes when they fit in what is left; an empty reservation
    // (0 bytes) when they do not.
    KLBodyReservation tryReserve(std::uint64_t bytes);
    // Takes the bytes even past the budget (a body that must be in memory),
    // so that later bodies are spooled.
    KLBodyReservation reserve(std::uint64_t bytes);
    std::uint64_t used() const { return used_.load(); }
    std::uint64_t total() const { return total_; }

private:
    friend class KLBodyReservation;
    void release(std::uint64_t bytes) { used_.fetch_sub(bytes); }

    const std::uint64_t total_;
    std::atomic<std::uint64_t> used_{0};
};
