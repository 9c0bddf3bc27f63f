// KLTimeoutTimer: a monotonic timer with a duration in microseconds; it
// carries the inactivity timeouts of connections and client-side servers.
// A socket job restarts it while the hub's housekeeping thread tests it, so
// both operations take the timer's lock.
#pragma once

#include <cstdint>
#include <mutex>

class KLTimeoutTimer {
public:
    explicit KLTimeoutTimer(std::uint64_t microseconds);

    // Starts the timer again now with the given duration.
    void restart(std::uint64_t microseconds);
    // True once the duration has passed since the last (re)start.
    bool expired() const;

private:
    // Guards start_ and duration_.
    mutable std::recursive_mutex lock_;
    std::int64_t start_ = 0;    // steady-clock nanoseconds
    std::int64_t duration_ = 0; // nanoseconds
};
