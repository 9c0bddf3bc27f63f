/*
 * Tests KLFendalScheduler2, which runs submitted job functions on its own threads and hands each
 * one back its parameter object as the job's result. A job is known by a numeric id; isFinished
 * and takeResult are polled from outside, because the scheduler collects finished runs
 * asynchronously. Resource masks keep jobs that share a bit from running at the same time. Repeat
 * and delay options make a job run again until it clears its repeat flag. Cancellation,
 * waitUntilFinished and shutdown through the destructor each have their own rules for runs that
 * are queued and runs that are under way. Latches fix the order of the test threads; eventually
 * only waits for the collection to catch up.
 */
#include "core/KLFendalScheduler2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Params = KLFendalJobParametersAndResult;
using Clock = std::chrono::steady_clock;

// Observes the scheduler's asynchronous collection; never a substitute for
// ordering threads, which the tests do with latches.
bool eventually(const std::function<bool()>& condition)
{
    // Polls every millisecond for up to 20 seconds and checks once more after the deadline, so a
    // condition that turns true at the very end still counts.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Options whose resource mask is the given bits; jobs whose masks share any bit wait for one
// another.
KLFendalJobOptions withMask(std::uint64_t mask)
{
    KLFendalJobOptions options;
    options.resourceMask = mask;
    return options;
}

// A nonzero repeat makes the job run again after each run, delayMilliseconds apart, until the job
// sets p->repeat to 0.
KLFendalJobOptions repeating(std::uint64_t delayMilliseconds = 0)
{
    KLFendalJobOptions options;
    options.repeat = 1;
    options.delayMilliseconds = delayMilliseconds;
    return options;
}

// The plainest job: it returns the object it was given, which then becomes its result.
KLFendalJobFunction_t returnsItsObject()
{
    return [](Params* p) { return p; };
}

} // namespace

TEST(KLFendalScheduler2, IdsAreConsecutiveAcrossSchedulers)
{
    KLFendalScheduler2 first;
    const std::int64_t a = first.submit(returnsItsObject(), nullptr, {});
    const std::int64_t b = first.submit(returnsItsObject(), nullptr, {});
    KLFendalScheduler2 second;
    // The test expects ids to keep counting across scheduler instances rather than restart, so the
    // first id in the second scheduler follows the last one in the first.
    const std::int64_t c = second.submit(returnsItsObject(), nullptr, {});
    EXPECT_GE(a, 1);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
}

TEST(KLFendalScheduler2, UnknownIdsReadAsFinishedWithoutResult)
{
    KLFendalScheduler2 scheduler;
    // Zero and ids that were never handed out read as finished, so callers polling for completion
    // never wait for ever on a bad id.
    EXPECT_TRUE(scheduler.isFinished(0));
    EXPECT_TRUE(scheduler.isFinished(1 << 30));
    EXPECT_EQ(scheduler.takeResult(0), nullptr);
    // Cancelling an unknown id is accepted and changes nothing.
    scheduler.cancel(12345);
    EXPECT_TRUE(scheduler.isFinished(12345));
}

TEST(KLFendalScheduler2, RunOnceJobHandsOverTheObjectItReturned)
{
    KLFendalScheduler2 scheduler;
    std::atomic<std::int64_t> seenId{-1};
    // With nullptr as the parameter, the job still receives an object whose jobId is its own id.
    const std::int64_t id = scheduler.submit(
        [&](Params* p) {
            seenId = p->jobId;
            return p;
        },
        nullptr, {});
    ASSERT_TRUE(eventually([&] { return scheduler.isFinished(id); }));
    EXPECT_EQ(seenId, id);
    std::unique_ptr<Params> result = scheduler.takeResult(id);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->jobId, id);
    // A result can be taken only once; after that the job is forgotten but still reads as
    // finished.
    EXPECT_EQ(scheduler.takeResult(id), nullptr);
    EXPECT_TRUE(scheduler.isFinished(id));
}

TEST(KLFendalScheduler2, GivenParameterObjectIsPassedToTheJob)
{
    struct Counter : Params {
        int value = 41;
    };
    KLFendalScheduler2 scheduler;
    auto given = std::make_unique<Counter>();
    // The raw pointer is kept only to check, after ownership has moved into the scheduler and back
    // out, that the very same object came back.
    const Counter* raw = given.get();
    const std::int64_t id = scheduler.submit(
        [](Params* p) {
            ++static_cast<Counter*>(p)->value;
            return p;
        },
        std::move(given), {});
    ASSERT_TRUE(eventually([&] { return scheduler.isFinished(id); }));
    std::unique_ptr<Params> result = scheduler.takeResult(id);
    ASSERT_EQ(result.get(), raw);
    EXPECT_EQ(static_cast<Counter*>(result.get())->value, 42);
}

TEST(KLFendalScheduler2, OverlappingResourceMasksWaitDisjointOnesStartAtOnce)
{
    KLFendalScheduler2 scheduler;
    std::latch firstRunning(1), releaseFirst(1), thirdRan(1);
    std::atomic<bool> firstDone{false}, secondStartedEarly{false}, secondRan{false};
    const std::int64_t first = scheduler.submit(
        [&](Params* p) {
            firstRunning.count_down();
            releaseFirst.wait();
            firstDone = true;
            return p;
        },
        nullptr, withMask(1));
    // The second job is submitted only once the first job holds mask 1, so the overlap of mask 3
    // with it is certain.
    firstRunning.wait();
    const std::int64_t second = scheduler.submit(
        [&](Params* p) {
            // True if this job started before the first job ended, which the overlapping masks
            // must prevent.
            secondStartedEarly = !firstDone;
            secondRan = true;
            return p;
        },
        nullptr, withMask(3));
    scheduler.submit(
        [&](Params* p) {
            thirdRan.count_down();
            return p;
        },
        nullptr, withMask(4));
    thirdRan.wait(); // mask 4 shares no bit with the running mask-1 job
    // Mask 4 has started and finished its job while mask 3 is still held back by the running
    // mask-1 job.
    EXPECT_FALSE(secondRan);
    releaseFirst.count_down();
    ASSERT_TRUE(eventually([&] { return scheduler.isFinished(second); }));
    EXPECT_TRUE(secondRan);
    EXPECT_FALSE(secondStartedEarly);
    EXPECT_TRUE(scheduler.isFinished(first));
}

TEST(KLFendalScheduler2, JobCancelledBeforeItStartsNeverRunsAndReadsFinished)
{
    std::atomic<bool> cancelledRan{false};
    std::int64_t cancelled = 0;
    {
        KLFendalScheduler2 scheduler;
        std::latch blockerRunning(1), releaseBlocker(1);
        scheduler.submit(
            [&](Params* p) {
                blockerRunning.count_down();
                releaseBlocker.wait();
                return p;
            },
            nullptr, withMask(1));
        // With the blocker holding mask 1, the next mask-1 job stays queued, so the cancel reaches
        // it before it can start.
        blockerRunning.wait();
        cancelled = scheduler.submit(
            [&](Params* p) {
                cancelledRan = true;
                return p;
            },
            nullptr, withMask(1));
        scheduler.cancel(cancelled);
        // Owners poll for exactly this after cancelling their jobs.
        EXPECT_TRUE(scheduler.isFinished(cancelled));
        // The cancelled job never ran, yet a result object carrying its id is there to take.
        std::unique_ptr<Params> result = scheduler.takeResult(cancelled);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->jobId, cancelled);
        // Released before the scheduler's destructor, which would otherwise wait on the blocker.
        releaseBlocker.count_down();
    }
    EXPECT_FALSE(cancelledRan);
}

TEST(KLFendalScheduler2, RepeatingJobStopsOnceItClearsItsRepeatFlag)
{
    KLFendalScheduler2 scheduler;
    std::atomic<int> runs{0};
    const std::int64_t id = scheduler.submit(
        [&](Params* p) {
            // On the third run the job clears its repeat flag; the object it returns then becomes
            // the final result.
            if (++runs == 3)
                p->repeat = 0;
            return p;
        },
        nullptr, repeating());
    std::unique_ptr<Params> result;
    // The assignment inside the condition keeps the result taken by the successful poll, since a
    // second takeResult would return null.
    ASSERT_TRUE(eventually([&] { return (result = scheduler.takeResult(id)) != nullptr; }));
    EXPECT_EQ(result->repeat, 0);
    EXPECT_EQ(runs, 3);
}

TEST(KLFendalScheduler2, RepetitionWaitsForItsDelay)
{
    KLFendalScheduler2 scheduler;
    std::atomic<int> runs{0};
    Clock::time_point firstEnd, secondStart;
    std::latch secondRan(1);
    scheduler.submit(
        [&](Params* p) {
            const int run = ++runs;
            if (run == 1) {
                firstEnd = Clock::now();
            } else if (run == 2) {
                secondStart = Clock::now();
                p->repeat = 0;
                secondRan.count_down();
            }
            return p;
        },
        nullptr, repeating(50));
    secondRan.wait();
    // The due time is counted from collection, which follows the end of the
    // run; a repetition may start up to one 10 ms period early.
    EXPECT_GE(secondStart - firstEnd, std::chrono::milliseconds(40));
}

// With a job waiting far ahead, the delay loop sleeps a whole period at a
// time; a repetition that falls due meanwhile ends that sleep instead of
// waiting it out. The period is long here, so a repetition that waited for
// the loop's own wake would take seconds.
TEST(KLFendalScheduler2, ARepetitionFallingDueDuringTheDelaySleepStartsOnTime)
{
    const auto period = std::chrono::seconds(30);
    // A 30 s period for the delay loop; the test checks that a due repetition does not wait that
    // long.
    KLFendalScheduler2 scheduler(period);
    std::latch farJobRan(1);
    scheduler.submit(
        [&](Params* p) {
            farJobRan.count_down();
            return p;
        },
        nullptr, repeating(600000));
    farJobRan.wait();
    std::atomic<int> runs{0};
    std::latch repeated(1);
    const auto start = Clock::now();
    scheduler.submit(
        [&](Params* p) {
            if (++runs == 3) {
                p->repeat = 0;
                repeated.count_down();
            }
            return p;
        },
        nullptr, repeating(0));
    repeated.wait();
    // Three runs in under 15 s show that each repetition woke the loop rather than waiting for its
    // 30 s sleep to end.
    EXPECT_LT(Clock::now() - start, period / 2);
}

TEST(KLFendalScheduler2, ThrowingOrNullReturningJobsCountAsFinishedAndLaterJobsStillRun)
{
    KLFendalScheduler2 scheduler;
    const std::int64_t thrower =
        scheduler.submit([](Params*) -> Params* { throw std::runtime_error("job failure"); }, nullptr, repeating());
    const std::int64_t nullReturner =
        scheduler.submit([](Params*) -> Params* { return nullptr; }, nullptr, repeating());
    ASSERT_TRUE(eventually([&] { return scheduler.isFinished(thrower); }));
    ASSERT_TRUE(eventually([&] { return scheduler.isFinished(nullReturner); }));
    // Both runs end their repetition and hand back their own object.
    std::unique_ptr<Params> thrown = scheduler.takeResult(thrower);
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(thrown->jobId, thrower);
    std::unique_ptr<Params> nulled = scheduler.takeResult(nullReturner);
    ASSERT_NE(nulled, nullptr);
    EXPECT_EQ(nulled->jobId, nullReturner);

    // A job submitted after the failures still gets run.
    const std::int64_t later = scheduler.submit(returnsItsObject(), nullptr, {});
    EXPECT_TRUE(eventually([&] { return scheduler.isFinished(later); }));
    // The destructor must return too: a run counted as running for ever
    // would keep it waiting.
}

TEST(KLFendalScheduler2, WaitUntilFinishedEndsAJobThatNeverStartedAtOnce)
{
    std::atomic<bool> release{false}, waitingRan{false};
    std::latch blocking(1);
    KLFendalScheduler2 scheduler;
    // The first job holds the resource, so the second one stays queued.
    scheduler.submit(
        [&](Params* p) {
            // Busy-waits on an atomic instead of a latch, so the job keeps its resource until
            // release is set.
            blocking.count_down();
            while (!release)
                std::this_thread::yield();
            return p;
        },
        nullptr, withMask(1));
    blocking.wait();
    const std::int64_t waiting = scheduler.submit(
        [&](Params* p) {
            waitingRan = true;
            return p;
        },
        nullptr, withMask(1));
    // The waiting job never started, so waitUntilFinished returns without waiting for the blocker
    // and takes its result.
    waitUntilFinished(scheduler, waiting);
    // Id 0 is unknown and reads as finished, so this returns at once.
    waitUntilFinished(scheduler, 0);
    release = true;
    EXPECT_TRUE(scheduler.isFinished(waiting));
    // Null because waitUntilFinished already took and dropped the result.
    EXPECT_EQ(scheduler.takeResult(waiting), nullptr) << "the result was taken and the job forgotten";
    EXPECT_FALSE(waitingRan);
}

TEST(KLFendalScheduler2, WaitUntilFinishedLetsTheRunningRunCompleteAndNoOtherFollow)
{
    std::atomic<bool> release{false}, inside{false};
    std::atomic<int> runs{0};
    std::latch firstRun(1);
    int runsWhenWaited = 0;
    {
        KLFendalScheduler2 scheduler;
        const std::int64_t id = scheduler.submit(
            [&](Params* p) {
                inside = true;
                if (++runs == 1)
                    firstRun.count_down();
                while (!release)
                    std::this_thread::yield();
                inside = false;
                return p;
            },
            nullptr, repeating());
        firstRun.wait();
        // The release happens on another thread while waitUntilFinished is waiting on the run in
        // progress.
        std::thread releaser([&] { release = true; });
        waitUntilFinished(scheduler, id);
        releaser.join();
        EXPECT_FALSE(inside) << "returned while a run was still under way";
        // Kept so the destructor can be shown to start no further repetition.
        runsWhenWaited = runs;
        EXPECT_TRUE(scheduler.isFinished(id));
        EXPECT_EQ(scheduler.takeResult(id), nullptr);
    }
    // The scheduler's shutdown waited for anything still running.
    EXPECT_EQ(runs, runsWhenWaited);
}

TEST(KLFendalScheduler2, ShutdownStopsRunningJobsAndStartsNoNewOnes)
{
    std::atomic<bool> keepRunning{true}, lateJobRan{false};
    std::atomic<int> stopCalls{0};
    std::latch running(1);
    {
        KLFendalScheduler2 scheduler;
        KLFendalJobOptions options;
        // The scheduler calls stopFunction while it shuts down so that the running job can be told
        // to end; the test expects this to happen exactly once.
        options.stopFunction = [&] {
            ++stopCalls;
            keepRunning = false;
            // A job submitted once the shutdown began is queued but never run.
            scheduler.submit(
                [&](Params* p) {
                    lateJobRan = true;
                    return p;
                },
                nullptr, {});
        };
        scheduler.submit(
            [&](Params* p) {
                running.count_down();
                while (keepRunning)
                    std::this_thread::yield();
                return p;
            },
            nullptr, options);
        // The scheduler goes out of scope while the job is still spinning, which starts the
        // shutdown.
        running.wait();
    }
    EXPECT_EQ(stopCalls, 1);
    EXPECT_FALSE(keepRunning);
    EXPECT_FALSE(lateJobRan);
}

TEST(KLFendalScheduler2, RepeatingJobCancelledWhileRunningCompletesThatRunOnly)
{
    KLFendalScheduler2 scheduler;
    std::atomic<int> runs{0};
    std::latch secondRunning(1), releaseSecond(1);
    const std::int64_t id = scheduler.submit(
        [&](Params* p) {
            if (++runs == 2) {
                secondRunning.count_down();
                releaseSecond.wait();
            }
            return p;
        },
        nullptr, repeating());
    secondRunning.wait();
    // Cancelled during the second run; that run is allowed to finish, but no third run follows.
    scheduler.cancel(id);
    // The first run's result is still there, but the second run uses the same
    // object: handing it over now would free it under the running job.
    EXPECT_EQ(scheduler.takeResult(id), nullptr);
    releaseSecond.count_down();
    std::unique_ptr<Params> result;
    // Once the second run ends, its object is handed over as the result.
    ASSERT_TRUE(eventually([&] { return (result = scheduler.takeResult(id)) != nullptr; }));
    EXPECT_EQ(result->jobId, id);
    EXPECT_EQ(runs, 2);
}

TEST(KLFendalScheduler2, IdleSchedulerIsDestroyedWithoutStartingLoops)
{
    // An idle scheduler should be destroyed quickly; five seconds is only a generous bound.
    const auto start = Clock::now();
    {
        KLFendalScheduler2 scheduler;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}
