// KLTimeoutTimer: a monotonic timer with a duration in microseconds; it
// carries the inactivity timeouts of connections and client-side servers.
// A socket job restarts it while the hub's housekeeping thread tests it: the
// start and the duration are atomic, so a restart is two stores and no lock.
// A test that meets a restart half done sees the new start with the old
// duration, which at worst expires a moment later.
#pragma once

#include "platform/KLPlatformTime.h"

#include <atomic>
#include <cstdint>
#include <limits>

class KLTimeoutTimer {
public:
    explicit KLTimeoutTimer(std::uint64_t microseconds);

    // Starts the timer again now with the given duration. Inline: it is
    // restarted many times per request on a receive loop, where the loop's
    // wake reading will do, and at worst ends the timer one wake early.
    void restart(std::uint64_t microseconds)
    {
        start_.store(klplatform::wakeNanoseconds(), std::memory_order_relaxed);
        duration_.store(toNanoseconds(microseconds), std::memory_order_release);
    }
    // True once the duration has passed since the last (re)start.
    bool expired() const;

private:
    // Saturates: a duration beyond about 292 years means "never".
    static constexpr std::int64_t toNanoseconds(std::uint64_t microseconds)
    {
        constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
        return microseconds > most ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(microseconds * 1000);
    }

    std::atomic<std::int64_t> start_{0};    // steady-clock nanoseconds
    std::atomic<std::int64_t> duration_{0}; // nanoseconds
};
