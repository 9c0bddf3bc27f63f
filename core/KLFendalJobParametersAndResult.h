// KLFendalJobParametersAndResult: the object a scheduled job receives on every
// run and returns when the run ends; the scheduler finds the job of a returned
// object by its job id. Jobs derive from it to carry their own data. The job's
// own thread uses it while it runs; the scheduler reads it once the run ended.
// KLFendalJobFunction_t is the job function the scheduler calls.
#pragma once

#include <cstdint>
#include <functional>

struct KLFendalJobParametersAndResult {
    KLFendalJobParametersAndResult() = default;
    KLFendalJobParametersAndResult(std::int64_t id, int repeatFlag) : jobId(id), repeat(repeatFlag) {}
    virtual ~KLFendalJobParametersAndResult() = default;

    // Takes over the other object's job id; the repeat flag stays as it is.
    virtual void copy(const KLFendalJobParametersAndResult& other) { jobId = other.jobId; }

    // Set by KLFendalScheduler2::submit.
    std::int64_t jobId = 0;
    // 1: the job runs again after its delay. A job function may change it to
    // stop or start repeating.
    int repeat = 0;
};

// Receives the job's parameter/result object and returns it (or another
// object with the same job id that the scheduler then owns). Must not return
// null.
using KLFendalJobFunction_t = std::function<KLFendalJobParametersAndResult*(KLFendalJobParametersAndResult*)>;
