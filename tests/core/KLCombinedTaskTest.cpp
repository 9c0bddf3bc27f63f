#include "core/KLCombinedTask.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"

#include "support/KLRecordingJob.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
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
