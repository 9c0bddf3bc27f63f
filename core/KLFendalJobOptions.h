// KLFendalJobOptions: how the scheduler runs one job (a value type, copied
// into the job's entry at submission). Used by the thread that submits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct KLFendalJobOptions {
    // Called by the scheduler's shutdown for a job that is running, so the job
    // can leave its loop. Called with no scheduler lock held.
    std::function<void()> stopFunction = [] {};
    // Set to 0 by the shutdown for a job that is running.
    int run = 1;
    // 1: after each run the job is scheduled again after its delay.
    int repeat = 0;
    // Resources the job uses: it is held back while a running job uses any of
    // these bits.
    std::uint64_t resourceMask = 0;
    // Describes the job; kept with it and not used otherwise.
    std::string name = "unknown";
    // The pause before each repetition (the first run is never delayed) is
    // the sum of both.
    std::uint64_t delayMicroseconds = 0;
    std::uint64_t delayMilliseconds = 0;
    // 100-ns ticks since 1970; set when the job is put on the delayed list.
    std::int64_t dueTime = 0;
};
