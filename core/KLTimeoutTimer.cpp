// KLTimeoutTimer: see the header.
#include "core/KLTimeoutTimer.h"

#include "platform/KLPlatformTime.h"

// The constructor reads the steady clock directly, where restart takes the receive loop's cheaper
// wake reading.
KLTimeoutTimer::KLTimeoutTimer(std::uint64_t microseconds)
    : start_(klplatform::steadyNanoseconds()), duration_(toNanoseconds(microseconds))
{}

bool KLTimeoutTimer::expired() const
{
    // The acquire load pairs with restart's release store, so a test that sees the new duration
    // also sees the new start.
    const std::int64_t duration = duration_.load(std::memory_order_acquire);
    return klplatform::steadyNanoseconds() - start_.load(std::memory_order_relaxed) >= duration;
}
