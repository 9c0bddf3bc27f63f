// KLJobWithTimeout: a job that ends its life after a period of inactivity
// (connections, client-side servers; their periods are the hub's limits). Socket jobs
// touch it when data moves; the hub's housekeeping thread (and a pool, for
// its endpoints) asks whether it timed out.
#pragma once

#include "core/KLJob.h"
#include "core/KLTimeoutTimer.h"

#include <atomic>
#include <cstdint>

class KLJobWithTimeout : public KLJob {
public:
    explicit KLJobWithTimeout(std::uint64_t timeoutMicroseconds);

    // Restarts the inactivity timeout, unless the job has already timed out:
    // a timed-out job is never revived. Inline: a connection is touched many
    // times for every request.
    void touch()
    {
        if (alive_)
            inactivity_.restart(timeout_);
    }
    // False while the job is alive; true from the first call after the
    // timeout ran out, and on every call after that.
    virtual bool timedOut();

    std::uint64_t timeoutMicroseconds() const { return timeout_; }

private:
    const std::uint64_t timeout_;
    KLTimeoutTimer inactivity_;
    std::atomic<bool> alive_{true};
};
