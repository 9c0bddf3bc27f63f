#include "core/KLCombinedTask.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"

#include "support/KLRecordingJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string later = "kommt sp\xC3\xA4ter";
const std::string laterAll = "kommt sp\xC3\xA4ter A";

std::vector<std::string> texts(KLRecordingJob& job)
{
    std::vector<std::string> result;
    for (const KLJobMessage& m : job.received())
        result.push_back(m.text);
    return result;
}

void post(KLJob& target, const std::string& text)
{
    globalCombinedTask.post(target.name(), KLJobMessage(target.name(), KLJobMessageInputWaiting, text));
}

// A registered job whose messages tell a test that everything posted before
// them has been looked at by the delivery thread.
struct Sentinel {
    KLRecordingJob job;
    std::string task = job.createJoinedTask("sentinel");
    std::size_t seen = 0;

    bool flush()
    {
        post(job, "flush");
        return job.waitForCount(++seen);
    }
};

// Holds the delivery thread inside a handler for as long as it lives (or
// until release), so that a test can queue messages and change the registry
// while nothing is delivered.
class DeliveryHold {
public:
    DeliveryHold()
    {
        job_.createJoinedTask("hold");
        job_.onMessage = [this](KLJobMessage&) {
            entered_.count_down();
            released_.wait();
        };
        post(job_, "hold");
        entered_.wait();
    }
    ~DeliveryHold() { release(); }
    void release()
    {
        if (!open_)
            released_.count_down();
        open_ = true;
    }

private:
    KLRecordingJob job_;
    std::latch entered_{1};
    std::latch released_{1};
    bool open_ = false;
};

} // namespace

TEST(KLCombinedTask, MessagesReachOnlyRegisteredJobs)
{
    Sentinel sentinel;
    KLRecordingJob early;
    post(early, "before registration");
    ASSERT_TRUE(sentinel.flush());
    EXPECT_FALSE(early.joinJoinedTask("joinedtask*unknown")); // registers nothing
    post(early, "after failed join");
    ASSERT_TRUE(sentinel.flush());
    ASSERT_TRUE(early.joinJoinedTask(sentinel.task));
    post(early, "after join");
    ASSERT_TRUE(early.waitForCount(1));
    EXPECT_EQ(texts(early), std::vector<std::string>{"after join"});
}

TEST(KLCombinedTask, NameRegisteredBeforeItsMessageIsLookedAtGetsIt)
{
    KLRecordingJob holder;
    const std::string task = holder.createJoinedTask("t");
    std::latch inHandler(1), release(1);
    holder.onMessage = [&](KLJobMessage& m) {
        if (m.text == "hold") {
            inHandler.count_down();
            release.wait();
        }
    };
    KLRecordingJob late;
    post(holder, "hold");
    inHandler.wait(); // the delivery thread is busy in holder's handler
    post(late, "queued while unregistered");
    ASSERT_TRUE(late.joinJoinedTask(task));
    release.count_down();
    ASSERT_TRUE(late.waitForCount(1));
    EXPECT_EQ(texts(late), std::vector<std::string>{"queued while unregistered"});
}

TEST(KLCombinedTask, BusyJobHoldsBackOnlyItsOwnMessagesInOrder)
{
    KLRecordingJob a;
    KLRecordingJob b;
    const std::string task = a.createJoinedTask("t");
    ASSERT_TRUE(b.joinJoinedTask(task));
    {
        std::unique_lock busy(a.busyLock());
        post(a, "A1");
        post(b, "B1");
        post(a, "A2");
        // A busy job must not stall everyone else.
        ASSERT_TRUE(b.waitForCount(1));
        EXPECT_TRUE(a.received().empty());
    }
    ASSERT_TRUE(a.waitForCount(2));
    EXPECT_EQ(texts(a), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(texts(b), std::vector<std::string>{"B1"});
}

TEST(KLCombinedTask, RepeatedInputNoticesForABusyJobAreQueuedOnce)
{
    KLRecordingJob server;
    server.createJoinedTask("server_x");
    {
        std::unique_lock busy(server.busyLock());
        for (int i = 0; i < 100; ++i) {
            globalCombinedTask.post(server.name(), KLJobMessage("_job*c1", KLJobMessageInputWaiting, ""));
            globalCombinedTask.post(server.name(), KLJobMessage("_job*c2", KLJobMessageInputWaiting, ""));
        }
        globalCombinedTask.post(server.name(), KLJobMessage("_job*c1", KLJobMessageConnectionClosed, ""));
        globalCombinedTask.post(server.name(), KLJobMessage("_job*c1", KLJobMessageConnectionClosed, ""));
    }
    ASSERT_TRUE(server.waitForCount(4));
    Sentinel sentinel;
    ASSERT_TRUE(sentinel.flush());
    const std::vector<KLJobMessage> got = server.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "_job*c1");
    EXPECT_EQ(got[0].code, KLJobMessageInputWaiting);
    EXPECT_EQ(got[1].name, "_job*c2");
    EXPECT_EQ(got[1].code, KLJobMessageInputWaiting);
    EXPECT_EQ(got[2].code, KLJobMessageConnectionClosed); // other codes are never folded
    EXPECT_EQ(got[3].code, KLJobMessageConnectionClosed);

    // A notice that has been taken is no longer queued: one posted while it
    // is handled, with other messages still waiting, is new.
    const KLJobMessage notice("_job*c3", KLJobMessageInputWaiting, "");
    bool reposted = false; // delivery thread only
    server.onMessage = [&](KLJobMessage& m) {
        if (m == notice && !reposted) {
            reposted = true;
            globalCombinedTask.post(server.name(), notice);
        }
    };
    {
        std::unique_lock busy(server.busyLock());
        globalCombinedTask.post(server.name(), notice);
        globalCombinedTask.post(server.name(), KLJobMessage("_job*c3", KLJobMessageConnectionClosed, ""));
    }
    ASSERT_TRUE(server.waitForCount(7));
    ASSERT_TRUE(sentinel.flush());
    const std::vector<KLJobMessage> all = server.received();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[5].code, KLJobMessageConnectionClosed);
    EXPECT_EQ(all[6], notice);
}

namespace {

// Jobs in one joined task whose deliveries are all written to one list, in
// the order they came.
struct TurnOrder {
    explicit TurnOrder(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            jobs.push_back(std::make_unique<KLRecordingJob>());
            jobs.back()->onMessage = [this](KLJobMessage& m) { order.push_back(m.text); };
        }
        const std::string task = jobs.front()->createJoinedTask("turns");
        for (std::size_t i = 1; i < count; ++i)
            EXPECT_TRUE(jobs[i]->joinJoinedTask(task));
    }
    KLRecordingJob& operator[](std::size_t i) { return *jobs[i]; }

    std::vector<std::string> order; // written on the delivery thread only
    std::vector<std::unique_ptr<KLRecordingJob>> jobs;
};

} // namespace

TEST(KLCombinedTask, TargetsTakeTurnsOneMessageEach)
{
    TurnOrder jobs(2);
    {
        DeliveryHold hold;
        for (const char* text : {"A1", "A2", "A3"})
            post(jobs[0], text);
        post(jobs[1], "B1");
        post(jobs[1], "B2");
    }
    ASSERT_TRUE(jobs[0].waitForCount(3));
    ASSERT_TRUE(jobs[1].waitForCount(2));
    // A job with many messages waiting does not keep the others from theirs.
    EXPECT_EQ(jobs.order, (std::vector<std::string>{"A1", "B1", "A2", "B2", "A3"}));
}

TEST(KLCombinedTask, OneMessageForSeveralTargetsReachesEachInTurn)
{
    TurnOrder jobs(3);
    for (std::size_t i = 0; i < 3; ++i)
        jobs[i].onMessage = [&jobs, i](KLJobMessage& m) { jobs.order.push_back(std::to_string(i) + m.text); };
    const std::string unregistered = "_job*never registered";
    const auto before = globalCombinedTask.counts();
    {
        DeliveryHold hold;
        post(jobs[1], "a");
        const KLJobMessage closed("_job*c", KLJobMessageConnectionClosed, "b");
        ASSERT_TRUE(
            globalCombinedTask.postToEach({jobs[0].name(), unregistered, jobs[1].name(), jobs[2].name()}, closed));
    }
    ASSERT_TRUE(jobs[2].waitForCount(1));
    ASSERT_TRUE(jobs[1].waitForCount(2));
    // Each target got its own copy, queued as if posted one by one in the
    // order given; the name that is not registered lost only its own.
    EXPECT_EQ(jobs.order, (std::vector<std::string>{"1a", "0b", "2b", "1b"}));
    EXPECT_EQ(jobs[0].received().size(), 1u);
    EXPECT_GE(globalCombinedTask.counts().droppedUnregistered, before.droppedUnregistered + 1);
}

TEST(KLCombinedTask, BusyJobKeepsItsPlaceInTurn)
{
    TurnOrder jobs(4);
    KLRecordingJob& busy = jobs[0];
    // Another thread keeps the job busy until the first delivery frees it.
    std::latch locked(1), free(1), freed(1);
    std::thread worker([&] {
        std::unique_lock busyLock(busy.busyLock());
        locked.count_down();
        free.wait();
        busyLock.unlock();
        freed.count_down();
    });
    locked.wait();
    jobs[1].onMessage = [&](KLJobMessage& m) {
        jobs.order.push_back(m.text);
        free.count_down();
        freed.wait();
    };
    {
        DeliveryHold hold;
        post(busy, "busy");
        post(jobs[1], "1");
        post(jobs[2], "2");
        post(jobs[3], "3");
    }
    ASSERT_TRUE(jobs[3].waitForCount(1));
    ASSERT_TRUE(busy.waitForCount(1));
    worker.join();
    // Passed over while busy, it is still first in turn once free.
    EXPECT_EQ(jobs.order, (std::vector<std::string>{"1", "busy", "2", "3"}));
}

namespace {

// Every delivery to a set of jobs, in the order they came, with the number
// of targets the delivery thread had looked at by then.
class DeliveryLog {
public:
    struct Entry {
        std::size_t job;
        std::string text;
        std::uint64_t visited;
    };

    void add(Entry entry)
    {
        {
            std::lock_guard guard(lock_);
            entries_.push_back(std::move(entry));
        }
        grew_.notify_all();
    }
    bool waitForCount(std::size_t count)
    {
        std::unique_lock guard(lock_);
        return grew_.wait_for(guard, std::chrono::seconds(60), [&] { return entries_.size() >= count; });
    }
    std::vector<Entry> entries()
    {
        std::lock_guard guard(lock_);
        return entries_;
    }

private:
    // Guards entries_.
    std::mutex lock_;
    std::condition_variable grew_;
    std::vector<Entry> entries_;
};

class LoggingJob : public KLJob {
public:
    LoggingJob(DeliveryLog& log, std::size_t index) : log_(log), index_(index) {}
    ~LoggingJob() override { detachFromBus(); }
    bool handleMessage(KLJobMessage& message) override
    {
        log_.add({index_, message.text, globalCombinedTask.counts().targetsVisited});
        return true;
    }

private:
    DeliveryLog& log_;
    const std::size_t index_;
};

} // namespace

TEST(KLCombinedTask, EachDeliveryLooksAtTheSameFewTargetsHoweverManyWait)
{
    constexpr std::size_t targets = 10000;
    DeliveryLog log;
    KLRecordingJob busy;
    const std::string task = busy.createJoinedTask("many");
    std::vector<std::unique_ptr<LoggingJob>> jobs;
    for (std::size_t i = 0; i < targets; ++i) {
        jobs.push_back(std::make_unique<LoggingJob>(log, i));
        ASSERT_TRUE(jobs.back()->joinJoinedTask(task));
    }
    std::unique_lock busyLock(busy.busyLock());
    std::uint64_t visitedBefore = 0;
    {
        DeliveryHold hold;
        // First in turn, and passed over at every delivery.
        post(busy, "waits");
        for (const char* round : {"1", "2"}) {
            for (const auto& job : jobs)
                globalCombinedTask.post(job->name(), KLJobMessage(job->name(), KLJobMessageInputWaiting, round));
        }
        visitedBefore = globalCombinedTask.counts().targetsVisited;
    }
    ASSERT_TRUE(log.waitForCount(2 * targets));
    const std::vector<DeliveryLog::Entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 2 * targets);
    std::uint64_t mostSteps = 0;
    std::uint64_t visited = visitedBefore;
    std::size_t outOfOrder = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        mostSteps = std::max(mostSteps, entries[k].visited - visited);
        visited = entries[k].visited;
        if (entries[k].job != k % targets || entries[k].text != (k < targets ? "1" : "2"))
            ++outOfOrder;
    }
    EXPECT_EQ(outOfOrder, 0u);
    // The busy job passed over and the job delivered to, whatever waits.
    EXPECT_LE(mostSteps, 2u);
    EXPECT_TRUE(busy.received().empty());
    busyLock.unlock();
    ASSERT_TRUE(busy.waitForCount(1));
    EXPECT_EQ(texts(busy), std::vector<std::string>{"waits"});
}

TEST(KLCombinedTask, MessagesForAJobAreDroppedWhenItLeavesTheBus)
{
    using Leave = std::function<void(KLRecordingJob & creator, KLRecordingJob & leaver, const std::string& task)>;
    const std::vector<std::pair<const char*, Leave>> ways = {
        {"it leaves all its tasks",
         [](KLRecordingJob&, KLRecordingJob& j, const std::string&) { EXPECT_TRUE(j.leaveAllJoinedTasks()); }},
        {"it leaves its only task",
         [](KLRecordingJob&, KLRecordingJob& j, const std::string& t) { EXPECT_TRUE(j.leaveJoinedTask(t)); }},
        {"the creator dissolves its only task",
         [](KLRecordingJob& c, KLRecordingJob&, const std::string& t) { EXPECT_TRUE(c.leaveJoinedTask(t)); }},
    };
    Sentinel sentinel;
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        KLRecordingJob creator;
        KLRecordingJob leaver;
        const std::string task = creator.createJoinedTask("t");
        ASSERT_TRUE(leaver.joinJoinedTask(task));
        const std::uint64_t before = globalCombinedTask.counts().droppedAtLeave;
        {
            DeliveryHold hold;
            post(leaver, "a");
            post(leaver, "b");
            post(leaver, "c");
            leave(creator, leaver, task);
            // Dropped at once, not found later by the delivery thread.
            EXPECT_EQ(globalCombinedTask.counts().droppedAtLeave - before, 3u);
            // Back on the bus before their turn would have come: still gone.
            leaver.createJoinedTask("again");
        }
        ASSERT_TRUE(sentinel.flush());
        EXPECT_TRUE(leaver.received().empty());
    }
}

TEST(KLCombinedTask, NameQueuedAfterAnotherLeftGetsOnlyItsOwnMessages)
{
    // The queue a leaving job's messages waited in is kept for the next
    // name: nothing of the old queue, its messages or its index of input
    // notices, may reach or fold the next name's messages.
    Sentinel sentinel;
    KLRecordingJob leaver;
    KLRecordingJob next;
    leaver.createJoinedTask("gone");
    next.createJoinedTask("next");
    {
        DeliveryHold hold;
        const KLJobMessage notice(leaver.name(), KLJobMessageInputWaiting, "");
        globalCombinedTask.post(leaver.name(), notice);
        post(leaver, "old");
        EXPECT_TRUE(leaver.leaveAllJoinedTasks());
        globalCombinedTask.post(next.name(), notice);
        post(next, "new");
    }
    ASSERT_TRUE(next.waitForCount(2));
    ASSERT_TRUE(sentinel.flush());
    const std::vector<KLJobMessage> got = next.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, leaver.name());
    EXPECT_EQ(got[0].code, KLJobMessageInputWaiting);
    EXPECT_EQ(got[1].text, "new");
    EXPECT_TRUE(leaver.received().empty());
}

TEST(KLCombinedTask, MessagesForNamesThatNeverRegisterAreBounded)
{
    Sentinel sentinel;
    KLRecordingJob registered;
    const std::string task = registered.createJoinedTask("r");
    KLRecordingJob late;
    // Everything queued by earlier tests has had its turn.
    ASSERT_TRUE(sentinel.flush());
    const KLCombinedTask::Counts before = globalCombinedTask.counts();
    auto overLimit = [&] { return globalCombinedTask.counts().droppedOverLimit - before.droppedOverLimit; };
    auto postToNobody = [](const std::string& name) {
        globalCombinedTask.post(name, KLJobMessage(name, KLJobMessageConnectionClosed, ""));
    };
    {
        DeliveryHold hold;
        post(late, "posted before it registered");
        for (std::size_t i = 1; i < KLCombinedTask::unclaimedLimit; ++i)
            postToNobody("_job*never" + std::to_string(i));
        EXPECT_EQ(overLimit(), 0u);
        for (int i = 0; i < 5; ++i)
            postToNobody("_job*over" + std::to_string(i));
        EXPECT_EQ(overLimit(), 5u);
        // Registered names are not bounded.
        post(registered, "still queued");
        // A name that registers claims its messages, which makes room.
        ASSERT_TRUE(late.joinJoinedTask(task));
        postToNobody("_job*last");
        EXPECT_EQ(overLimit(), 1u + 4u);
    }
    ASSERT_TRUE(registered.waitForCount(1));
    ASSERT_TRUE(late.waitForCount(1));
    ASSERT_TRUE(sentinel.flush());
    EXPECT_EQ(texts(late), std::vector<std::string>{"posted before it registered"});
    EXPECT_EQ(texts(registered), std::vector<std::string>{"still queued"});
    EXPECT_EQ(globalCombinedTask.counts().droppedUnregistered - before.droppedUnregistered,
              KLCombinedTask::unclaimedLimit);
}

TEST(KLCombinedTask, MemberLeavingTellsTheOneLeft)
{
    KLRecordingJob creator;
    KLRecordingJob member;
    const std::string task = creator.createJoinedTask("send_x");
    ASSERT_TRUE(member.joinJoinedTask(task));
    EXPECT_TRUE(member.leaveJoinedTask(task));
    EXPECT_FALSE(member.leaveJoinedTask(task));
    ASSERT_TRUE(creator.waitForCount(1));
    const KLJobMessage told = creator.received().at(0);
    EXPECT_EQ(told.code, KLJobMessageOthersLeft);
    EXPECT_EQ(told.text, later);
    EXPECT_EQ(told.name, creator.name());
    EXPECT_TRUE(member.received().empty());
}

TEST(KLCombinedTask, CreatorLeavingDissolvesTheTaskSilently)
{
    Sentinel sentinel;
    KLRecordingJob creator;
    KLRecordingJob member;
    const std::string task = creator.createJoinedTask("receive_x");
    ASSERT_TRUE(member.joinJoinedTask(task));
    EXPECT_TRUE(creator.leaveJoinedTask(task));
    // The task is gone, and with it the member's only way to be addressed.
    EXPECT_FALSE(member.leaveJoinedTask(task));
    EXPECT_FALSE(member.joinJoinedTask(task));
    post(member, "unreachable");
    post(creator, "unreachable");
    ASSERT_TRUE(sentinel.flush());
    EXPECT_TRUE(member.received().empty());
    EXPECT_TRUE(creator.received().empty());
}

// A request handler makes one task per connection, all with the same
// creator and text: each task still ends on its own, and the creator's name
// still dissolves a task once the creator itself is gone.
TEST(KLCombinedTask, TasksOfOneCreatorEndOneByOneAndOutliveIt)
{
    Sentinel sentinel;
    auto creator = std::make_unique<KLRecordingJob>();
    const std::string creatorName = creator->name();
    KLRecordingJob first, second, third;
    const std::string t1 = creator->createJoinedTask("receive_x");
    const std::string t2 = creator->createJoinedTask("receive_x");
    const std::string t3 = creator->createJoinedTask("receive_x");
    ASSERT_TRUE(first.joinJoinedTask(t1));
    ASSERT_TRUE(second.joinJoinedTask(t2));
    ASSERT_TRUE(third.joinJoinedTask(t3));
    creator.reset();
    for (KLRecordingJob* member : {&first, &second, &third}) {
        ASSERT_TRUE(member->waitForCount(1));
        EXPECT_EQ(texts(*member), std::vector<std::string>{laterAll});
    }

    EXPECT_TRUE(globalCombinedTask.leaveJoinedTask(t1, creatorName));
    EXPECT_FALSE(first.leaveJoinedTask(t1));
    EXPECT_TRUE(second.leaveJoinedTask(t2));
    EXPECT_FALSE(globalCombinedTask.leaveJoinedTask(t2, creatorName));
    EXPECT_TRUE(globalCombinedTask.leaveJoinedTask(t3, creatorName));
    EXPECT_FALSE(third.leaveJoinedTask(t3));
    for (KLRecordingJob* member : {&first, &second, &third})
        post(*member, "unreachable");
    ASSERT_TRUE(sentinel.flush());
    for (KLRecordingJob* member : {&first, &second, &third})
        EXPECT_EQ(member->received().size(), 1u);
}

TEST(KLCombinedTask, LeavingAllTasksTellsEachSingleMemberLeft)
{
    KLRecordingJob c1, c2, c3, other, leaver;
    const std::string t1 = c1.createJoinedTask("one");
    const std::string t2 = c2.createJoinedTask("two");
    const std::string t3 = c3.createJoinedTask("three");
    ASSERT_TRUE(other.joinJoinedTask(t3));
    const std::string own = leaver.createJoinedTask("own");
    ASSERT_TRUE(other.joinJoinedTask(own));
    for (const std::string& t : {t1, t2, t3})
        ASSERT_TRUE(leaver.joinJoinedTask(t));

    EXPECT_TRUE(leaver.leaveAllJoinedTasks());
    EXPECT_FALSE(leaver.leaveAllJoinedTasks());
    ASSERT_TRUE(c1.waitForCount(1));
    ASSERT_TRUE(c2.waitForCount(1));
    ASSERT_TRUE(other.waitForCount(1)); // the task the leaver created lives on
    EXPECT_EQ(texts(c1), std::vector<std::string>{laterAll});
    EXPECT_EQ(texts(c2), std::vector<std::string>{laterAll});
    EXPECT_EQ(texts(other), std::vector<std::string>{laterAll});
    EXPECT_TRUE(c3.received().empty()); // two members are left in t3
    KLRecordingJob newcomer;
    EXPECT_TRUE(newcomer.joinJoinedTask(own));
}

TEST(KLCombinedTask, WakesHeldByAThreadAreGivenWhenItFlushesOrStopsHolding)
{
    KLRecordingJob job;
    job.createJoinedTask("t");
    std::vector<std::string> expected;
    // Each round starts once the last one was delivered, so most find the
    // delivery thread asleep: a wake owed and never given leaves the
    // round's messages waiting for good.
    for (int round = 0; round < 20; ++round) {
        const std::string first = "first " + std::to_string(round);
        const std::string second = "second " + std::to_string(round);
        expected.push_back(first);
        expected.push_back(second);
        bool deliveredWhileHeld = true;
        std::thread loop([&] {
            globalCombinedTask.holdWakes();
            post(job, first);
            post(job, second);
            if (round % 2 == 0) {
                // A flush alone gives the wake: the thread still holds.
                globalCombinedTask.flushWakes();
                deliveredWhileHeld = job.waitForCount(expected.size());
            }
            globalCombinedTask.releaseWakes();
        });
        loop.join();
        ASSERT_TRUE(deliveredWhileHeld) << "round " << round;
        ASSERT_TRUE(job.waitForCount(expected.size())) << "round " << round;
    }
    EXPECT_EQ(texts(job), expected);
}

TEST(KLCombinedTask, ThrowingHandlerDoesNotStopDelivery)
{
    KLRecordingJob job;
    job.createJoinedTask("t");
    job.onMessage = [](KLJobMessage& m) {
        if (m.text == "fail")
            throw std::runtime_error("handler failure");
    };
    post(job, "fail");
    post(job, "next");
    ASSERT_TRUE(job.waitForCount(1));
    EXPECT_EQ(texts(job), std::vector<std::string>{"next"});
}

namespace {

// Handles messages with data of its own, which must outlive any delivery.
class OwnDataJob : public KLJob {
public:
    explicit OwnDataJob(std::latch& destroying) : destroying_(destroying) {}
    ~OwnDataJob() override
    {
        destroying_.count_down();
        detachFromBus();
    }
    bool handleMessage(KLJobMessage& message) override
    {
        if (onMessage)
            onMessage(message.text);
        history_->push_back(message.text);
        return true;
    }
    std::function<void(const std::string&)> onMessage;

private:
    std::latch& destroying_;
    std::unique_ptr<std::vector<std::string>> history_ = std::make_unique<std::vector<std::string>>();
};

} // namespace

TEST(KLCombinedTask, JobDestroyedDuringADeliveryWaitsForItAndGetsNoMore)
{
    Sentinel sentinel;
    std::latch inHandler(1), release(1), destroying(1);
    auto job = std::make_unique<OwnDataJob>(destroying);
    job->createJoinedTask("receive_x");
    job->onMessage = [&](const std::string& text) {
        if (text == "first") {
            inHandler.count_down();
            release.wait();
        }
    };
    const std::string name = job->name();
    globalCombinedTask.post(name, KLJobMessage(name, KLJobMessageInputWaiting, "first"));
    inHandler.wait();
    std::thread destroyer([&] { job.reset(); });
    destroying.wait();
    globalCombinedTask.post(name, KLJobMessage(name, KLJobMessageInputWaiting, "queued for a dying job"));
    release.count_down();
    destroyer.join();
    EXPECT_TRUE(sentinel.flush());
}
