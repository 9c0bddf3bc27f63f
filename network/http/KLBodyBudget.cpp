// KLBodyBudget: reservations against one atomic count.
#include "network/http/KLBodyBudget.h"

KLBodyReservation::~KLBodyReservation()
{
    // Gives back only what this reservation still holds, so a moved-from or empty one releases
    // nothing.
    giveBack();
}

KLBodyReservation::KLBodyReservation(KLBodyReservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(other.bytes_)
{
    // Zeroed so the moved-from reservation's destructor gives nothing back; the bytes are now
    // counted here alone.
    other.bytes_ = 0;
}

KLBodyReservation& KLBodyReservation::operator=(KLBodyReservation&& other) noexcept
{
    if (this != &other) {
        // The bytes held before are returned first, or they would stay counted against the budget
        // with no owner.
        giveBack();
        budget_ = std::move(other.budget_);
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

void KLBodyReservation::giveBack()
{
    if (budget_ && bytes_ > 0)
        budget_->release(bytes_);
    budget_.reset();
    bytes_ = 0;
}

bool KLBodyBudget::takeIfRoom(std::uint64_t bytes)
{
    std::uint64_t used = used_.load();
    do {
        // The outside count is read again on every pass. The test is written as a subtraction so
        // that the sum cannot overflow: with a total of 100, 70 taken and 40 asked, 70 > 60
        // refuses. A failed exchange reloads used and the test runs again.
        const std::uint64_t taken = used + outside();
        if (bytes > total_ || taken > total_ - bytes)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

bool KLBodyReservation::tryGrow(std::uint64_t bytes)
{
    if (!budget_)
        return false;
    KLBodyReservation more = budget_->tryReserve(bytes);
    if (more.bytes_ == 0)
        return false;
    bytes_ += more.bytes_;
    // Zeroed so that the temporary's destructor does not give back the bytes that this reservation
    // now counts.
    more.bytes_ = 0;
    return true;
}

KLBodyReservation KLBodyBudget::tryReserve(std::uint64_t bytes)
{
    if (!takeIfRoom(bytes))
        return {};
    // When the enclosing budget refuses, the bytes taken here are undone, so both budgets take the
    // bytes or neither does.
    if (within_ && !within_->takeIfRoom(bytes)) {
        used_.fetch_sub(bytes);
        return {};
    }
    // shared_from_this needs the budget to be owned by a shared_ptr.
    return KLBodyReservation(shared_from_this(), bytes);
}

KLBodyReservation KLBodyBudget::reserve(std::uint64_t bytes)
{
    // take checks nothing, so used_ may pass total_; room then reports 0 and tryReserve refuses.
    take(bytes);
    return KLBodyReservation(shared_from_this(), bytes);
}

void KLBodyBudget::take(std::uint64_t bytes)
{
    used_.fetch_add(bytes);
    if (within_)
        within_->take(bytes);
}

void KLBodyBudget::release(std::uint64_t bytes)
{
    used_.fetch_sub(bytes);
    if (within_)
        within_->release(bytes);
}

std::uint64_t KLBodyBudget::room() const
{
    const std::uint64_t taken = used_.load() + outside();
    return taken >= total_ ? 0 : total_ - taken;
}
