// KLTimeoutTimer: see the header.
#include "core/KLTimeoutTimer.h"

#include "platform/KLPlatformTime.h"

#include <limits>

namespace {

std::int64_t toNanoseconds(std::uint64_t microseconds)
{
    // Saturates: a duration beyond about 292 years means "never".
    constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
    return microseconds > most ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(microseconds * 1000);
}

} // namespace

KLTimeoutTimer::KLTimeoutTimer(std::uint64_t microseconds)
    : start_(klplatform::steadyNanoseconds()), duration_(toNanoseconds(microseconds))
{}

void KLTimeoutTimer::restart(std::uint64_t microseconds)
{
    // Restarted many times per request on a receive loop: the loop's wake
    // reading will do, and at worst ends the timer one wake early.
    start_.store(klplatform::wakeNanoseconds(), std::memory_order_relaxed);
    duration_.store(toNanoseconds(microseconds), std::memory_order_release);
}

bool KLTimeoutTimer::expired() const
{
    const std::int64_t duration = duration_.load(std::memory_order_acquire);
    return klplatform::steadyNanoseconds() - start_.load(std::memory_order_relaxed) >= duration;
}
