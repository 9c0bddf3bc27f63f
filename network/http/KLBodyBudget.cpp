// KLBodyBudget: reservations against one atomic count.
#include "network/http/KLBodyBudget.h"

KLBodyReservation::~KLBodyReservation()
{
    giveBack();
}

KLBodyReservation::KLBodyReservation(KLBodyReservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(other.bytes_)
{
    other.bytes_ = 0;
}

KLBodyReservation& KLBodyReservation::operator=(KLBodyReservation&& other) noexcept
{
    if (this != &other) {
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

KLBodyReservation KLBodyBudget::tryReserve(std::uint64_t bytes)
{
    std::uint64_t used = used_.load();
    do {
        if (bytes > total_ || used > total_ - bytes)
            return {};
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return KLBodyReservation(shared_from_this(), bytes);
}

KLBodyReservation KLBodyBudget::reserve(std::uint64_t bytes)
{
    used_.fetch_add(bytes);
    return KLBodyReservation(shared_from_this(), bytes);
}
