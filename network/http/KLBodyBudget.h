// KLBodyBudget: what the request bodies of one hub's connections (so, of the
// process) hold at the same time: bytes in memory, or bytes and files on
// disk. A body that a script reads is kept in memory only when it is small
// and fits in what is left; otherwise it goes to a file (KLXHeader::spoolBody)
// when the file budgets have room for it. A reservation gives its units
// back when the message that holds it ends.
//
// A budget may sit within another (the bodies' files within the process's
// descriptor account, KLDescriptorAccount): a reservation then takes from
// both or from neither, and gives back to both. A budget may also cover
// units counted elsewhere (the accepted sockets, in the descriptor account),
// read at every check.
//
// Threads: any (the receive loop that reads a body and the script runners
// reserve, whichever thread drops the last reference to a message or lets go
// of a queued answer releases); the count is one atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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
    // Takes more of its budget (at once, as tryReserve); false when they do
    // not fit, or when it holds no budget.
    bool tryGrow(std::uint64_t bytes);

private:
    void giveBack();

    std::shared_ptr<KLBodyBudget> budget_;
    std::uint64_t bytes_ = 0;
};

class KLBodyBudget : public std::enable_shared_from_this<KLBodyBudget> {
public:
    // Units of the total that are counted elsewhere and in use now.
    using Outside = std::function<std::uint64_t()>;

    explicit KLBodyBudget(std::uint64_t bytes, std::shared_ptr<KLBodyBudget> within = nullptr,
                          Outside outside = nullptr)
        : total_(bytes), within_(std::move(within)), outside_(std::move(outside))
    {}

    // Takes the bytes when they fit in what is left (here and in the budget
    // this one sits within); an empty reservation (0 bytes) when they do not.
    KLBodyReservation tryReserve(std::uint64_t bytes);
    // Takes the bytes even past the budget (a body that must be in memory),
    // so that later bodies are spooled.
    KLBodyReservation reserve(std::uint64_t bytes);
    // The same without a reservation, for an owner that keeps its own count
    // (a connection's queued files): what it takes it gives back itself.
    void take(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t used() const { return used_.load(); }
    std::uint64_t total() const { return total_; }
    // What is left now (0 when the budget is used up or past it).
    std::uint64_t room() const;
    // The budget this one sits within, if any.
    const std::shared_ptr<KLBodyBudget>& within() const { return within_; }

private:
    // Takes the bytes here when they fit; nothing else.
    bool takeIfRoom(std::uint64_t bytes);
    std::uint64_t outside() const { return outside_ ? outside_() : 0; }

    const std::uint64_t total_;
    const std::shared_ptr<KLBodyBudget> within_;
    const Outside outside_;
    std::atomic<std::uint64_t> used_{0};
};
