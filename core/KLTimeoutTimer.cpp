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
{
}

void KLTimeoutTimer::restart(std::uint64_t microseconds)
{
    std::lock_guard guard(lock_);
    start_ = klplatform::steadyNanoseconds();
    duration_ = toNanoseconds(microseconds);
}

bool KLTimeoutTimer::expired() const
{
    std::lock_guard guard(lock_);
    return klplatform::steadyNanoseconds() - start_ >= duration_;
}
