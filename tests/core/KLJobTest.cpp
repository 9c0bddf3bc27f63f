/*
 * Tests KLJob: each job gets its own time-stamped name, setState requests a state and lets a check
 * refuse it, joined tasks can be made, joined and left from several threads, and a destroyed job
 * leaves its tasks. Several threads request the same state at once to show that the check runs
 * only once for a given request. KLRecordingJob records the messages a creator receives, so the
 * test can see what a departing member sends.
 */
#include "core/KLGlobals.h"
#include "core/KLJob.h"

#include "support/KLNameFormat.h"
#include "support/KLRecordingJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

TEST(KLJob, EachJobGetsItsOwnName)
{
    KLJob first;
    KLJob second;
    EXPECT_NE(first.name(), second.name());
    for (const KLJob* job : {&first, &second})
        EXPECT_TRUE(isTimeStampedName(job->name(), "_job*")) << job->name();
}

TEST(KLJob, SetStateRequestsAndChecks)
{
    KLJob job;
    job.setState(0);
    EXPECT_EQ(job.state(), 0);
    job.setState(5);
    EXPECT_EQ(job.state(), 5);
    EXPECT_EQ(job.requestedState(), 5);

    // The check's answer is changed from outside between calls, so the test can refuse a state and
    // then allow a later one.
    bool allow = false;
    int checks = 0;
    job.setStateCheck([&](int) {
        ++checks;
        return allow;
    });
    job.setState(6); // refused: stays pending
    EXPECT_EQ(job.state(), 5);
    EXPECT_EQ(job.requestedState(), 6);
    allow = true;
    job.setState(6); // the pending state again changes nothing
    EXPECT_EQ(job.state(), 5);
    // The check was consulted only for the first request for 6.
    EXPECT_EQ(checks, 1);
    // A request for a different state runs the check again, and this time it passes.
    job.setState(7);
    EXPECT_EQ(job.state(), 7);
    job.setState(6);
    EXPECT_EQ(job.state(), 6);
    // Requesting the current state again does not run the check; the count reaches three from the
    // refused 6, then 7, then 6.
    job.setState(6);
    EXPECT_EQ(checks, 3);
}

TEST(KLJob, ThreadsAskingForTheSameStateAtOnceRunTheCheckOnce)
{
    constexpr int threads = 8;
    // Repeated so that the eight threads really do overlap in some rounds; each round asks for a
    // new state.
    for (int round = 0; round < 100; ++round) {
        KLJob job;
        std::atomic<int> checks{0};
        job.setStateCheck([&](int) {
            ++checks;
            return true;
        });
        std::latch start(threads);
        std::vector<std::thread> askers;
        for (int i = 0; i < threads; ++i)
            askers.emplace_back([&] {
                start.arrive_and_wait();
                job.setState(round + 1);
            });
        for (std::thread& asker : askers)
            asker.join();
        ASSERT_EQ(checks.load(), 1) << "round " << round;
        EXPECT_EQ(job.state(), round + 1);
    }
}

TEST(KLJob, LeaveCurrentJoinedTaskLeavesTheLastJoinedOne)
{
    KLJob creator;
    KLJob member;
    // newJoinedTask makes a task that another job can join by name.
    const std::string task = creator.newJoinedTask("receive_x");
    EXPECT_TRUE(member.joinJoinedTask(task));
    EXPECT_EQ(member.currentJoinedTask(), task);
    EXPECT_TRUE(member.leaveCurrentJoinedTask(""));
    EXPECT_EQ(member.currentJoinedTask(), "");
    // Nothing is left to leave, so this returns false.
    EXPECT_FALSE(member.leaveCurrentJoinedTask(""));

    // A failed join is still remembered.
    EXPECT_FALSE(member.joinJoinedTask("joinedtask*none"));
    EXPECT_EQ(member.currentJoinedTask(), "joinedtask*none");
    EXPECT_TRUE(creator.leaveJoinedTask(task));
}

TEST(KLJob, CurrentJoinedTaskMayBeReadWhileAnotherThreadJoins)
{
    KLJob creator;
    KLJob member;
    const std::string task = creator.createJoinedTask("send_x");
    std::latch start(2);
    std::thread joiner([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) {
            member.joinJoinedTask(task);
            member.leaveCurrentJoinedTask("");
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < 300; ++i) {
        const std::string seen = member.currentJoinedTask();
        EXPECT_TRUE(seen.empty() || seen == task) << seen;
    }
    joiner.join();
    EXPECT_EQ(member.currentJoinedTask(), "");
    creator.leaveJoinedTask(task);
}

TEST(KLJob, DestroyedJobLeavesItsTasks)
{
    KLRecordingJob creator;
    std::string task = creator.createJoinedTask("housekeeping");
    {
        KLJob member;
        ASSERT_TRUE(member.joinJoinedTask(task));
    }
    // Waits for the creator to receive one message, which the member sends as it is destroyed.
    ASSERT_TRUE(creator.waitForCount(1));
    const KLJobMessage told = creator.received().at(0);
    EXPECT_EQ(told.code, KLJobMessageOthersLeft);
    EXPECT_EQ(told.text, "kommt sp\xC3\xA4ter A");
    EXPECT_EQ(told.name, creator.name());
}
