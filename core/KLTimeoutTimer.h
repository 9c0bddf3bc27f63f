// KLTimeoutTimer: a monotonic timer with a duration in microseconds; it
// carries the inactivity timeouts of connections and client-side servers.
// A socket job restarts it while the hub's housekeeping thread tests it: the
// start and the duration are atomic, so a restart is two stores and no lock.
// A test that meets a restart half done sees the new start with the old
// duration, which at worst expires a moment later.
#pragma once

#include <atomic>
#include <cstdint>

class KLTimeoutTimer {
public:
    explicit KLTimeoutTimer(std::uint64_t microseconds);

    // Starts the timer again now with the given duration.
    void restart(std::uint64_t microseconds);
    // True once the duration has passed since the last (re)start.
    bool expired() const;

private:
    std::atomic<std::int64_t> start_{0};    // steady-clock nanoseconds
    std::atomic<std::int64_t> duration_{0}; // nanoseconds
};
