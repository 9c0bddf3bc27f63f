// KLFendalJobEntry: the scheduler's record of one submitted job. Owned by the
// scheduler's id map; every field is guarded by the scheduler's queue lock,
// except that the job's own thread calls the function with the parameter
// object while the entry is in flight.
#pragma once

#include "core/KLFendalJobOptions.h"
#include "core/KLFendalJobParametersAndResult.h"

#include <memory>

struct KLFendalJobEntry {
    KLFendalJobFunction_t function;
    KLFendalJobOptions options;
    // The object the function receives on every run.
    std::unique_ptr<KLFendalJobParametersAndResult> parameters;
    // A returned object other than the parameter object, owned here until
    // its result is taken.
    std::unique_ptr<KLFendalJobParametersAndResult> otherResult;
    // The last run's result while it has not been taken: the parameter
    // object or otherResult; null otherwise.
    KLFendalJobParametersAndResult* finished = nullptr;
    // From dispatch until the run's result is collected: the function may be
    // using the parameter object, so the entry must not be forgotten.
    bool inFlight = false;
};
