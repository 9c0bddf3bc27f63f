// KLFendalScheduler2: runs every long-lived loop of the system as a job, a
// function that runs once, or again and again after a pause, each run on a
// thread of its own. The application owns one scheduler and hands it to the
// transceiver, whose servers and socket loops submit their jobs to it.
//
// Threads: any thread may call the public operations (also a job function or
// the message-delivery thread). Inside, a dispatcher starts ready jobs, a
// collector takes results of finished runs and schedules repetitions, and a
// delay loop hands due repetitions back to the dispatcher; all three start on
// the first submission. Lock order: collector lock, queue lock, delay lock.
#pragma once

#include "core/KLFendalJobEntry.h"
#include "core/KLFendalJobOptions.h"
#include "core/KLFendalJobParametersAndResult.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class KLFendalScheduler2 {
public:
    KLFendalScheduler2();
    // The delay loop looks at the delayed list at least once per period
    // (10 ms by default) and starts what falls due within the next period.
    explicit KLFendalScheduler2(std::chrono::microseconds delayPeriod);
    KLFendalScheduler2(const KLFendalScheduler2&) = delete;
    KLFendalScheduler2& operator=(const KLFendalScheduler2&) = delete;
    // Shuts down: calls the stop function of every running job, waits until
    // every running job has returned, then destroys all entries.
    virtual ~KLFendalScheduler2();

    // Queues a job and returns its id (process-wide, from 1 on). A given
    // parameter object belongs to the scheduler from now on; without one the
    // job gets a new object with the options' repeat flag. A job submitted
    // after shutdown began never runs.
    std::int64_t submit(KLFendalJobFunction_t function, std::unique_ptr<KLFendalJobParametersAndResult> parameters,
                        const KLFendalJobOptions& options);
    // True for an id the scheduler does not know (never issued, or already
    // taken) and for a job whose last run's result is waiting to be taken.
    bool isFinished(std::int64_t id);
    // True while a run of the job is under way or its result is not yet
    // collected. A repeating job reads as finished between its runs, also
    // while its next run is already under way.
    bool isInFlight(std::int64_t id);
    // Hands over the finished result of a job that will not run again, and
    // forgets the job. A repeating job keeps its object: the result is marked
    // taken and null is returned. Null also when there is no result.
    std::unique_ptr<KLFendalJobParametersAndResult> takeResult(std::int64_t id);
    // The job is not started again. A job that had not started yet (ready or
    // waiting for its next run) is finished at once with its parameter object
    // as result; a running job completes its run first.
    void cancel(std::int64_t id);

private:
    using Future = std::future<KLFendalJobParametersAndResult*>;
    struct Delayed {
        std::int64_t id;
        std::int64_t dueTime; // steady clock, 100-ns ticks
    };

    void startWorkers();
    void dispatchLoop();
    // One pass over the ready list (queue lock held). False when a job could
    // not be started for want of a thread, so the caller retries later.
    bool dispatchReady();
    bool readyJobCanStart() const;
    bool notCancelled(std::int64_t id);
    KLFendalJobParametersAndResult* runJob(std::int64_t id, KLFendalJobEntry* entry);
    void markFinished(std::int64_t id);
    void collectLoop();
    void collect(std::int64_t id, Future& future);
    void scheduleDelayed(std::int64_t id, KLFendalJobEntry& entry);
    void delayLoop();
    void recomputeEarliestDue();
    void shutdown();
    // Gives a job that will never run its parameter object as finished result.
    static void finishUnrun(KLFendalJobEntry& entry);

    // Guards the collector's sleep; the finished map changes under it too.
    std::mutex collectorLock_;
    std::condition_variable collectorWake_;

    // Guards the id map, ready list, running and finished maps and busy mask.
    std::mutex queueLock_;
    std::condition_variable dispatcherWake_;
    std::map<std::int64_t, std::unique_ptr<KLFendalJobEntry>> entries_;
    std::list<std::int64_t> ready_;
    std::map<std::int64_t, Future> running_;
    std::map<std::int64_t, Future> finished_; // also under collectorLock_
    std::uint64_t busyMask_ = 0;

    // Guards the delayed list, the earliest due time and the cancelled set.
    std::mutex delayLock_;
    std::condition_variable delayWake_;
    std::list<Delayed> delayed_;
    std::int64_t earliestDue_ = 0;
    bool earliestDueValid_ = false;
    // Counts entries put on the delayed list; a change ends the delay loop's
    // timed sleep.
    std::uint64_t delayedAdded_ = 0;
    std::set<std::int64_t> cancelled_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    // Set once by startWorkers under the queue lock; read by the shutdown.
    std::future<void> dispatcher_;
    std::future<void> collector_;
    std::future<void> delayer_;
    const std::uint64_t delayPeriodMicroseconds_;
};

// Cancels the job (one that never started is finished at once; a running one
// completes its run), waits until it has ended and takes its result, so the
// scheduler forgets it. Id 0 stands for no job and returns at once. Must not
// be called on the job's own thread.
void waitUntilFinished(KLFendalScheduler2& scheduler, std::int64_t id);
