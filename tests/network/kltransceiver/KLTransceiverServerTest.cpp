// The server base without sockets: work items, the buffer-processing job,
// failures inside receive, halting and KLServerEventClosed, timeouts of
// endpoints.
#include "network/kltransceiver/KLTransceiverServer.h"

#include "core/KLFendalScheduler2.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records receive calls; can hold the first one until released, or throw.
class RecordingServer : public KLTransceiverServer {
public:
    // Every event is appended to the caller's vector, which must outlive the server, since the
    // destructor's halt reports KLServerEventClosed into it.
    RecordingServer(KLFendalScheduler2* scheduler, KLTransceiver* hub, std::vector<KLServerCallback_t>* events)
        : KLTransceiverServer(scheduler, hub, "owner", "id", "notify", [events](KLServerCallback_t& event) {
              events->push_back(event);
              return true;
          })
    {}
    // The release comes before the halt, so that a receive held on its first call can return
    // instead of staying blocked while the halt runs.
    ~RecordingServer() override
    {
        release();
        halt();
    }

    // Records the connection and the calling thread under lock_ and wakes waitCalls before
    // anything else. With holdFirst set, the first call then blocks until release. The "bad" item
    // throws only after it is recorded, so it still counts as a call.
    void receive(const std::string& connection, const std::string&) override
    {
        std::unique_lock<std::mutex> lock(lock_);
        calls.push_back(connection);
        threads.insert(std::this_thread::get_id());
        threadsOf[connection].insert(std::this_thread::get_id());
        changed_.notify_all();
        if (holdFirst && calls.size() == 1)
            changed_.wait(lock, [&] { return released_; });
        if (connection == "bad")
            throw std::runtime_error("bad item");
    }

    // Gives up after 5 seconds and returns false, so an ASSERT_TRUE fails instead of the test
    // hanging.
    bool waitCalls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> callsSoFar()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return calls;
    }

    using KLTransceiverServer::setIsServer;
    using KLTransceiverServer::setProcessingJobs;

    bool holdFirst = false;
    std::vector<std::string> calls;
    std::set<std::thread::id> threads;
    std::map<std::string, std::set<std::thread::id>> threadsOf;

    // Lets a test read calls, threads and threadsOf under the same mutex that receive holds while
    // writing them.
    std::mutex& lock() { return lock_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
};

} // namespace

TEST(KLTransceiverServer, ItemsAreProcessedInOrderOnOneThreadAndPendingOnesCoalesce)
{
    KLFendalScheduler2 scheduler;
    std::vector<KLServerCallback_t> events;
    RecordingServer server(&scheduler, nullptr, &events);
    server.holdFirst = true;
    // Before any work the buffer-processing job has no name; the first enqueueWork creates it.
    EXPECT_EQ("", server.bufferJobName());
    server.enqueueWork("A", "owner");
    ASSERT_TRUE(server.waitCalls(1));
    EXPECT_EQ("KLTransceiverServer_bufferprocess" + server.name(), server.bufferJobName());
    // While A is being processed: B, then A twice; the second A finds one
    // already waiting (its receive will take all input at once).
    server.enqueueWork("B", "owner");
    server.enqueueWork("A", "owner");
    server.enqueueWork("A", "owner");
    server.release();
    ASSERT_TRUE(server.waitCalls(3));
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), server.callsSoFar());
    // All three calls, including the one held, ran on the same thread.
    EXPECT_EQ(1u, server.threads.size());
}

TEST(KLTransceiverServer, SeveralJobsKeepEachConnectionOnOneOfThemInOrder)
{
    KLFendalScheduler2 scheduler;
    std::vector<KLServerCallback_t> events;
    RecordingServer server(&scheduler, nullptr, &events);
    // Set before any work is queued, so all nine connections are spread over three jobs.
    server.setProcessingJobs(3);
    EXPECT_EQ(3u, server.processingJobs());
    const int connections = 9;
    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < connections; ++c)
            server.enqueueWork("c" + std::to_string(c), "owner");
        // Each round waits for all of its calls before the next round is queued: 9, 18, 27, then
        // 36 calls in all.
        ASSERT_TRUE(server.waitCalls(static_cast<std::size_t>(connections * (round + 1))));
    }
    std::lock_guard<std::mutex> lock(server.lock());
    // Each connection was handled by exactly one thread over all four rounds.
    for (const auto& [connection, threads] : server.threadsOf)
        EXPECT_EQ(1u, threads.size()) << connection;
    EXPECT_EQ(static_cast<std::size_t>(connections), server.threadsOf.size());
    EXPECT_GT(server.threads.size(), 1u) << "connections are spread over the jobs";
}

TEST(KLTransceiverServer, AnItemThatThrowsDoesNotStopTheOthers)
{
    KLFendalScheduler2 scheduler;
    std::vector<KLServerCallback_t> events;
    {
        RecordingServer server(&scheduler, nullptr, &events);
        testing::internal::CaptureStderr();
        // "bad" throws inside receive; the error text goes to stderr, and "good", queued after it,
        // is still processed.
        server.enqueueWork("bad", "owner");
        server.enqueueWork("good", "owner");
        ASSERT_TRUE(server.waitCalls(2));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("bad item"));
        EXPECT_EQ((std::vector<std::string>{"bad", "good"}), server.callsSoFar());
    }
    // Only the closed event appears, reported by the halt in the destructor when the block ends.
    ASSERT_EQ(1u, events.size()) << "destruction completes and reports";
    EXPECT_EQ(KLServerEventClosed, events[0].kind);
}

TEST(KLTransceiverServer, DestructionEndsTheJobThenReportsClosed)
{
    KLFendalScheduler2 scheduler;
    struct Case {
        bool getsWork;
        bool isServer;
        std::string roll;
    };
    // Three cases: a server that never got work, one whose job has run, and a client (isServer
    // false), whose closed event reports the roll "client".
    for (const Case& c : std::vector<Case>{{false, true, "server"}, {true, true, "server"}, {true, false, "client"}}) {
        std::vector<KLServerCallback_t> events;
        std::string name;
        std::atomic<bool> done{false};
        std::thread poster;
        {
            RecordingServer server(&scheduler, nullptr, &events);
            server.setIsServer(c.isServer);
            name = server.name();
            if (c.getsWork) {
                server.enqueueWork("A", "owner");
                ASSERT_TRUE(server.waitCalls(1));
            }
            // Messages keep arriving while the server goes; none may reach
            // a half-destroyed object.
            poster = std::thread([&done, name] {
                while (!done) {
                    KLJobMessage message("conn", KLJobMessageInputWaiting, "");
                    globalCombinedTask.post(name, message);
                    std::this_thread::yield();
                }
            });
            // Nothing is reported until the destructor runs.
            EXPECT_TRUE(events.empty());
        }
        // done is set only after the server is gone, so posting goes on through the whole
        // destruction before the poster is joined.
        done = true;
        poster.join();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(KLServerEventClosed, events[0].kind);
        EXPECT_EQ(name, events[0].values["ID"]);
        EXPECT_EQ(c.roll, events[0].values["roll"]);
    }
}

TEST(KLTransceiverServer, OnlyEndpointsTimeOutAndStayEnded)
{
    KLFendalScheduler2 scheduler;
    KLHttpLimits limits;
    // 30000 microseconds is 30 ms, and the clock moves 60 ms below, so only the endpoint passes
    // its timeout.
    limits.endpointTimeoutMicroseconds = 30000;
    KLTransceiver hub(scheduler, limits, {});
    std::vector<KLServerCallback_t> events;
    RecordingServer listening(&scheduler, &hub, &events);
    RecordingServer endpoint(&scheduler, &hub, &events);
    endpoint.setIsServer(false);
    klplatform::advanceSteadyClockForTests(60000000); // 60 ms
    EXPECT_FALSE(listening.timedOut());
    EXPECT_TRUE(endpoint.timedOut());
    // Touching an endpoint that has already timed out does not bring it back.
    endpoint.touch();
    EXPECT_TRUE(endpoint.timedOut());
}

TEST(KLTransceiverServer, SenderIsAttachedOnceAndOnlyItsOwnerDetachesIt)
{
    KLFendalScheduler2 scheduler;
    KLTransceiver first(scheduler, {}, {});
    KLTransceiver second(scheduler, {}, {});
    std::vector<KLServerCallback_t> events;
    RecordingServer server(&scheduler, nullptr, &events);
    // The first sender attached wins, and a second attach is refused.
    EXPECT_TRUE(server.attachSender(&first));
    EXPECT_FALSE(server.attachSender(&second));
    // A detach from a hub that is not the attached sender leaves the sender in place.
    server.detachSender(&second);
    EXPECT_EQ(&first, server.sender());
    server.detachSender(&first);
    EXPECT_EQ(nullptr, server.sender());
    // With no sender attached, sending returns false.
    EXPECT_FALSE(server.sendOverConnection(nullptr));
}

namespace {

// Counts the notices that reach it. The first one stays inside the call
// until a halt has begun (a notice made from inside then reaches nothing),
// and looks a while whether the halt returned meanwhile.
class NoticedServer : public RecordingServer {
public:
    using RecordingServer::RecordingServer;

    void dataArrived(const std::string&) override
    {
        // Only the first notice runs the body; later ones are just counted.
        if (notices++ > 0)
            return;
        // Recorded as a call, which the test waits for.
        receive("entered", "");
        // Keeps sending notices from inside the call until one no longer raises notices, which
        // means the halt has begun and turns them away. The iteration bound ends the loop if the
        // halt never starts.
        for (long i = 0; i < 100000000 && !sawHaltBegin; ++i) {
            const int before = notices;
            notice->inputWaiting(*connection, false);
            sawHaltBegin = notices == before;
        }
        // Yields for a while and records whether the halt returned while this notice was still
        // inside.
        for (int i = 0; i < 100000 && !haltReturned; ++i)
            std::this_thread::yield();
        sawHaltReturn = haltReturned.load();
    }

    KLInputWaitingNotice notice;
    std::shared_ptr<KLTransceiverConnection> connection;
    std::atomic<int> notices{0};
    std::atomic<bool> haltReturned{false};
    bool sawHaltBegin = false;
    bool sawHaltReturn = false;
};

} // namespace

TEST(KLTransceiverServer, AHaltWaitsForTheNoticesUnderWayAndLetsNoneInAfter)
{
    KLFendalScheduler2 scheduler;
    std::vector<KLServerCallback_t> events;
    NoticedServer server(&scheduler, nullptr, &events);
    // The notice is taken before any halt, so it can still be used after the halt completes.
    server.notice = server.inputWaitingNotice();
    server.connection = std::make_shared<KLTransceiverConnection>(nullptr, "owner", "notify", KLServerCallback_t{},
                                                                  KLConnectionRemover{});
    // This thread's notice becomes the first one and stays inside dataArrived.
    std::thread caller([&server] { server.notice->inputWaiting(*server.connection, false); });
    ASSERT_TRUE(server.waitCalls(1));
    // The halt starts on another thread only once the first notice is inside the server.
    std::thread halter([&server] {
        server.halt();
        server.haltReturned = true;
    });
    caller.join();
    halter.join();
    EXPECT_TRUE(server.sawHaltBegin);
    EXPECT_FALSE(server.sawHaltReturn) << "the halt returned while a notice was still inside the server";
    const int before = server.notices;
    // A notice made after the halt returned must not reach dataArrived, so the count stays the
    // same.
    server.notice->inputWaiting(*server.connection, false);
    EXPECT_EQ(before, server.notices.load());
}
