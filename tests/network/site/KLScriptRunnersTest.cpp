// The script runners without children: runs are plain functions that wait
// on their stop input or on each other, so what the pool does with them can
// be watched exactly.
#include "network/site/KLScriptRunners.h"

#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformProcessors.h"
#include "platform/KLPlatformSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits (bounded) until the descriptor is readable.
bool readableWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

// Counts runs that have started and lets a test wait for a number of them.
class Gate {
public:
    void arrive()
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++arrived_;
        changed_.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return arrived_ >= count; });
    }

private:
    std::mutex lock_; // guards arrived_
    std::condition_variable changed_;
    int arrived_ = 0;
};

// Keeps one thread of the pool busy with a run of the owner (for the
// connection) until the run is told to stop, which counts in stopped when
// given; true once it runs.
bool occupy(KLScriptRunners& runners, const std::string& owner, std::atomic<int>* stopped = nullptr,
            const std::string& connection = {}, KLScriptRunners::Dropped dropped = {}, const std::string& script = {})
{
    auto started = std::make_shared<Gate>();
    return runners.submit(
               owner,
               [started, stopped](int stop) {
                   started->arrive();
                   if (readableWithin(stop, 20s) && stopped != nullptr)
                       ++*stopped;
               },
               connection, std::move(dropped), script) &&
           started->waitFor(1);
}

TEST(KLScriptRunners, RunsGoSideBySideUpToTheNumberOfThreads)
{
    KLScriptRunners runners(3);
    EXPECT_EQ(runners.threadCount(), 3u);
    Gate started;
    std::atomic<int> allMet{0};
    // Each run waits until all three have started: only three runs at once
    // get past it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runners.submit("server", [&](int) {
            started.arrive();
            if (started.waitFor(3))
                ++allMet;
        }));
    }
    // A fourth waits for a free thread and still runs.
    Gate fourth;
    ASSERT_TRUE(runners.submit("server", [&](int) { fourth.arrive(); }));
    EXPECT_TRUE(fourth.waitFor(1));
    runners.stopAll();
    EXPECT_EQ(allMet, 3);
    EXPECT_GE(KLScriptRunners().threadCount(), 1u);
}

TEST(KLScriptRunners, StoppingAServerEndsItsRunsAndDropsItsQueuedOnes)
{
    KLScriptRunners runners(2);
    Gate started;
    std::atomic<int> stoppedRuns{0}, otherRuns{0}, droppedRan{0};
    // Both threads busy with runs of "a" that last until told to stop.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runners.submit("a", [&](int stop) {
            started.arrive();
            if (readableWithin(stop, 20s))
                ++stoppedRuns;
        }));
    }
    ASSERT_TRUE(started.waitFor(2));
    // Queued behind them: one more of "a", one of "b".
    ASSERT_TRUE(runners.submit("a", [&](int) { ++droppedRan; }));
    Gate otherDone;
    ASSERT_TRUE(runners.submit("b", [&](int stop) {
        // The stop of "a" never reaches a run of "b".
        if (!readableWithin(stop, 50ms))
            ++otherRuns;
        otherDone.arrive();
    }));

    runners.stop("a");
    // Returned only after both runs of "a" ended on their stop input.
    EXPECT_EQ(stoppedRuns, 2);
    EXPECT_TRUE(otherDone.waitFor(1));
    EXPECT_EQ(otherRuns, 1);
    EXPECT_EQ(droppedRan, 0);
    // A stopped server runs nothing more; others still do.
    EXPECT_FALSE(runners.submit("a", [&](int) { ++droppedRan; }));
    Gate later;
    EXPECT_TRUE(runners.submit("b", [&](int) { later.arrive(); }));
    EXPECT_TRUE(later.waitFor(1));

    runners.stopAll();
    EXPECT_FALSE(runners.submit("b", [](int) {}));
    EXPECT_EQ(droppedRan, 0);
}

TEST(KLScriptRunners, DroppedRunsReleaseWhatTheyHold)
{
    auto held = std::make_shared<int>(1);
    {
        KLScriptRunners runners(1);
        ASSERT_TRUE(occupy(runners, "a"));
        ASSERT_TRUE(runners.submit("a", [held](int) {}));
        EXPECT_EQ(held.use_count(), 2);
        // The destructor stops everything: the running one through its
        // stop input, the queued one unrun.
    }
    EXPECT_EQ(held.use_count(), 1);
}

TEST(KLScriptRunners, AtTheEndRunsThatNeverStartedAreToldWhyUnlessTheirPeerIsGone)
{
    KLScriptRunners runners(1);
    std::atomic<int> ran{0}, stoppedRuns{0};
    std::vector<std::string> told;
    std::mutex toldLock; // guards told
    const auto tell = [&](const std::string& who) {
        return [&, who] {
            std::lock_guard<std::mutex> guard(toldLock);
            told.push_back(who);
        };
    };
    ASSERT_TRUE(occupy(runners, "server", &stoppedRuns, "running", tell("running")));
    // Behind it: two that wait for the one thread, one whose peer leaves.
    for (const char* peer : {"waiting-1", "gone", "waiting-2"})
        ASSERT_TRUE(runners.submit(
            "server", [&](int) { ++ran; }, peer, tell(peer)));
    runners.stopConnection("gone");

    runners.stopAll();
    EXPECT_EQ(stoppedRuns, 1) << "the running one was stopped through its stop input";
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(told, (std::vector<std::string>{"waiting-1", "waiting-2"}));
    // Stopping one server drops its queued runs without a word: its
    // connections go with it.
    KLScriptRunners other(1);
    ASSERT_TRUE(occupy(other, "server"));
    ASSERT_TRUE(other.submit(
        "server", [&](int) { ++ran; }, "peer", tell("halted")));
    other.stop("server");
    other.stopAll();
    EXPECT_EQ(told.size(), 2u);
}

TEST(KLScriptRunners, RemovingAConnectionEndsItsRunAndDropsItsQueuedOneAtOnce)
{
    KLScriptRunners runners(1);
    std::atomic<int> stoppedRuns{0}, droppedRan{0};
    // The one thread is busy with the run of "peer-1" until it is told to
    // stop; behind it wait another run of "peer-1" and one of "peer-2".
    ASSERT_TRUE(occupy(runners, "server", &stoppedRuns, "peer-1"));
    ASSERT_TRUE(runners.submit(
        "server", [&](int) { ++droppedRan; }, "peer-1"));
    Gate next;
    std::atomic<int> nextStopped{0};
    ASSERT_TRUE(runners.submit(
        "server",
        [&](int stop) {
            // The stop meant for the other peer never reaches this run.
            if (readableWithin(stop, 50ms))
                ++nextStopped;
            next.arrive();
        },
        "peer-2"));

    runners.stopConnection("peer-1");
    // The freed thread takes the other peer's run, which is not stopped.
    EXPECT_TRUE(next.waitFor(1));
    EXPECT_EQ(stoppedRuns, 1);
    EXPECT_EQ(nextStopped, 0);
    EXPECT_EQ(droppedRan, 0);
    // The server itself goes on: its later runs, for any peer, still run.
    Gate later;
    EXPECT_TRUE(runners.submit(
        "server", [&](int) { later.arrive(); }, "peer-1"));
    EXPECT_TRUE(later.waitFor(1));
}

// Scripts mostly wait on their pipes, not on a processor: even a process
// that may run on one processor runs sixteen of one script side by side, one
// per processor where there are more, and a quarter more threads that runs
// of one script leave to the others, as far as half the descriptor reserve
// holds their descriptors.
TEST(KLScriptRunners, AtLeastSixteenRunsOfOneScriptGoSideBySideAsFarAsTheDescriptorsAllow)
{
    struct Case {
        unsigned processors;
        long descriptorLimit;
        std::size_t runners, oneScript;
    };
    const Case cases[] = {
        {1, 20000, 20, 16}, {4, 1024, 20, 16}, {64, 20000, 80, 64}, {64, 1024, 21, 17},  // 1024 / 4 / 2 / 6
        {1, 256, 5, 4},     {1, 16, 5, 4},     {1, 0, 20, 16},      {200, -1, 250, 200}, // no known limit
    };
    for (const Case& c : cases) {
        const std::size_t runners = KLHttpLimits{}.scriptRunnersFor(c.processors, c.descriptorLimit);
        EXPECT_EQ(runners, c.runners) << c.processors << " processors, limit " << c.descriptorLimit;
        EXPECT_EQ(KLHttpLimits::runnersForOneScript(runners), c.oneScript) << runners << " runners";
    }
    KLHttpLimits set;
    set.scriptRunners = 3;
    EXPECT_EQ(set.scriptRunnersFor(64, 20000), 3u);
    // A pool of fewer than five keeps nothing back.
    for (std::size_t few : {1u, 3u, 4u})
        EXPECT_EQ(KLHttpLimits::runnersForOneScript(few), few);

    // The pool sized on a thread that may run on one processor only.
    std::size_t sizedOnOne = 0;
    bool restricted = false;
    std::thread([&] {
        restricted = klplatform::restrictThisThreadForTests(1);
        if (restricted)
            sizedOnOne = KLScriptRunners().threadCount();
    }).join();
    ASSERT_TRUE(restricted);
    if (klplatform::descriptorLimit() >= 1024)
        EXPECT_EQ(sizedOnOne, 20u);
    else
        EXPECT_EQ(sizedOnOne, KLHttpLimits{}.scriptRunnersFor(1, klplatform::descriptorLimit()));
}

TEST(KLScriptRunners, ABurstForOneScriptLeavesAFifthOfTheThreadsToOtherScripts)
{
    KLScriptRunners runners(5);
    ASSERT_EQ(runners.oneScriptCount(), 4u);
    // Five runs of one script asked at once: four run, the fifth waits for
    // one of them although a thread is free.
    Gate burstStarted;
    std::atomic<int> burstRan{0};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(runners.submit(
            "server",
            [&](int stop) {
                ++burstRan;
                burstStarted.arrive();
                readableWithin(stop, 20s);
            },
            "burst-" + std::to_string(i), {}, "big.sh"));
    ASSERT_TRUE(burstStarted.waitFor(4));
    // Another script asked after the burst takes the thread that is left,
    // and then again once it is free.
    for (const char* other : {"hello.sh", "page.php"}) {
        Gate ran;
        ASSERT_TRUE(runners.submit(
            "server", [&](int) { ran.arrive(); }, std::string("newcomer-") + other, {}, other));
        EXPECT_TRUE(ran.waitFor(1)) << other;
    }
    EXPECT_EQ(burstRan, 4);
    // A run of the burst that ends lets the fifth one in.
    runners.stopConnection("burst-0");
    EXPECT_TRUE(burstStarted.waitFor(5));
    EXPECT_EQ(burstRan, 5);
    runners.stopAll();
}

} // namespace
