// The hub with its socket jobs and housekeeping, end to end over real
// loopback sockets with a line-protocol test server.
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLException.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "platform/KLPlatformProcessors.h"
#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"
#include "platform/KLPlatformTime.h"
#include "support/KLTestLoopbackClient.h"
#include "support/KLTestMessageRecorder.h"
#include "support/KLTestSite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace P = klplatform;

namespace {

// Waits (bounded) until the site's server has exactly count connections
// open.
bool waitForConnections(KLTestSite& site, std::size_t count)
{
    return site.server->waitForOpenConnections(count);
}

// A bare connection that the hub removes when it closes, with a live
// socket (connected to a listener that does not accept by itself), so that
// the socket jobs keep it.
struct BareConnection {
    KLSocketIPvx listener;
    std::shared_ptr<KLSocketIPvx> socket = std::make_shared<KLSocketIPvx>();
    std::shared_ptr<KLTransceiverConnection> connection;

    BareConnection(KLTransceiver& hub, KLTestMessageRecorder& owner, KLTestMessageRecorder& notify)
        : connection(std::make_shared<KLTransceiverConnection>(
              &hub, owner.name(), notify.name(), KLServerCallback_t{},
              [](KLTransceiver& h, KLTransceiverConnection* c) { h.removeConnection(c->name()); }))
    {}
    bool connect()
    {
        unsigned port = 0;
        return listener.listen("127.0.0.1", port, 1) == 0 && socket->connect("127.0.0.1", port) == 0;
    }
};

} // namespace

TEST(KLTransceiver, AcceptsReceivesAnswersAndRemovesAClosedPeer)
{
    KLTestSite site;
    unsigned port = site.server->port();
    ASSERT_GT(port, 0u);
    KLTestLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendText("hello\nworld\n"));
    EXPECT_EQ("echo:hello\necho:world\n", client.readUntil("echo:world\n"));

    KLServerCallback_t accepted;
    ASSERT_TRUE(site.server->waitForEvent(KLServerEventAccepted, &accepted));
    EXPECT_EQ("127.0.0.1", accepted.values["remoteaddress"]);
    EXPECT_EQ(std::to_string(port), accepted.values["localport"]);
    EXPECT_EQ("127.0.0.1", accepted.values["localaddress"]);
    EXPECT_EQ(site.server->name(), accepted.values["ID"]);

    ASSERT_EQ(1u, site.hub->connectionCount());
    std::set<std::string> served = site.server->receivedConnections();
    ASSERT_EQ(1u, served.size());
    const std::string name = *served.begin();
    client.reset();
    EXPECT_TRUE(site.server->waitForRemoval(name)) << "the owner hears of the removal (KLJobMessageConnectionClosed)";
    EXPECT_TRUE(waitForConnections(site, 0));
    EXPECT_EQ(nullptr, site.hub->findConnection(name));
}

TEST(KLTransceiver, RemovalTellsNotifyOwnerAndTheConnectionOnce)
{
    KLFendalScheduler2 scheduler;
    KLTestMessageRecorder notify;
    KLTestMessageRecorder owner;
    std::string name;
    {
        KLTransceiver hub(scheduler, {}, {});
        BareConnection bare(hub, owner, notify);
        const std::shared_ptr<KLTransceiverConnection>& connection = bare.connection;
        name = connection->name();
        EXPECT_THROW(hub.addConnection(nullptr, connection), KLException);
        ASSERT_TRUE(bare.connect());
        const std::shared_ptr<KLSocketIPvx>& socket = bare.socket;
        EXPECT_EQ(name, hub.addConnection(socket, connection));
        EXPECT_EQ(name, hub.addConnection(socket, connection)) << "a second registration changes nothing";
        EXPECT_EQ(1u, hub.connectionCount());
        EXPECT_FALSE(hub.receiveJobName().empty());

        hub.removeConnection("_job*not-registered");
        connection->close(); // nothing queued: removed at once
        connection->close(); // already removed: nothing more is posted
        EXPECT_EQ(0u, hub.connectionCount());
    }
    // The bus delivers in order: once the marker is in, so is everything
    // posted before it.
    for (KLTestMessageRecorder* recorder : {&owner, &notify}) {
        KLJobMessage marker("marker", static_cast<KLJobMessageCode>(99), "");
        globalCombinedTask.post(recorder->name(), marker);
        ASSERT_TRUE(recorder->waitForCode("marker", static_cast<KLJobMessageCode>(99)));
        EXPECT_EQ(std::vector<KLJobMessageCode>{KLJobMessageConnectionClosed}, recorder->codesFor(name));
    }
}

TEST(KLTransceiver, AConnectionFoundDoneBeforeItsRemovalIsNotReportedAsTimedOut)
{
    // A connection that closes marks itself done, then has the hub remove
    // it. A housekeeping pass that comes between the two takes it out, but
    // its owner hears only that it closed, once, as from any other removal.
    KLFendalScheduler2 scheduler;
    KLTestMessageRecorder notify;
    KLTestMessageRecorder owner;
    KLHttpLimits limits;
    limits.housekeepingPeriodMilliseconds = 5;
    std::string name;
    {
        KLTransceiver hub(scheduler, limits, {});
        BareConnection bare(hub, owner, notify);
        const std::shared_ptr<KLTransceiverConnection>& connection = bare.connection;
        name = connection->name();
        ASSERT_TRUE(bare.connect());
        ASSERT_EQ(name, hub.addConnection(bare.socket, connection));
        // Once its loop has read a byte of the peer's, the loop looks at the
        // connection again only for more; so the housekeeping finds it.
        KLSocketIPvx peer;
        ASSERT_GE(bare.listener.accept(peer, 10000, KLAcceptFilter{}), 0);
        std::size_t sent = 0;
        ASSERT_EQ(0, peer.send("x", 1, sent));
        ASSERT_TRUE(owner.waitForCode(name, KLJobMessageInputWaiting));
        // Done, and not removed yet: where a close stands between its steps.
        connection->markRemoved();
        for (int i = 0; i < 2000 && hub.connectionCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(0u, hub.connectionCount()) << "the housekeeping takes a done connection out";
    }
    for (KLTestMessageRecorder* recorder : {&owner, &notify}) {
        KLJobMessage marker("marker", static_cast<KLJobMessageCode>(99), "");
        globalCombinedTask.post(recorder->name(), marker);
        ASSERT_TRUE(recorder->waitForCode("marker", static_cast<KLJobMessageCode>(99)));
        std::vector<KLJobMessageCode> heard = recorder->codesFor(name);
        std::erase(heard, KLJobMessageInputWaiting);
        EXPECT_EQ(std::vector<KLJobMessageCode>{KLJobMessageConnectionClosed}, heard);
    }
}

TEST(KLTransceiver, ARemovedConnectionsSocketIsClosedWithNothingElseToDo)
{
    KLFendalScheduler2 scheduler;
    KLTestMessageRecorder owner;
    KLTransceiver hub(scheduler, {}, {});
    KLSocketIPvx listener;
    unsigned port = 0;
    ASSERT_EQ(0, listener.listen("127.0.0.1", port, 1));
    std::weak_ptr<KLSocketIPvx> watched;
    std::shared_ptr<KLTransceiverConnection> connection;
    {
        auto socket = std::make_shared<KLSocketIPvx>();
        ASSERT_EQ(0, socket->connect("127.0.0.1", port));
        watched = socket;
        connection = std::make_shared<KLTransceiverConnection>(
            &hub, owner.name(), owner.name(), KLServerCallback_t{},
            [](KLTransceiver& h, KLTransceiverConnection* c) { h.removeConnection(c->name()); });
        // The first registration starts the socket jobs, which see it at once.
        ASSERT_EQ(connection->name(), hub.addConnection(socket, connection));
    }
    // Output queued by a thread that does not read the connection is
    // written by the send job: once it is out, that job has seen the
    // connection.
    std::size_t queued = 0;
    ASSERT_EQ(0, connection->queueOutputBytes("x", 1, queued));
    // A bound for a send job that never comes, wide enough for a machine
    // with every core busy.
    const std::int64_t deadline = P::steadyNanoseconds() + 20000000000;
    while (connection->hasOutput() && P::steadyNanoseconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(connection->hasOutput());
    connection->close(); // nothing queued: removed at once
    // Nothing else happens on the hub: the socket jobs let go of the socket
    // anyway, and its descriptor is closed.
    while (!watched.expired() && P::steadyNanoseconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watched.expired());
}

TEST(KLTransceiver, IdleConnectionsDoNotDelayNewOnesEvenAboveDescriptor1024)
{
    long limit = P::raiseDescriptorLimit(2048);
    KLTestSite site;
    unsigned port = site.server->port();
    // Push the descriptors of the accepted sockets above what a select could
    // watch.
    std::vector<int> filler;
    if (limit >= 1700) {
        for (int fd; (fd = P::duplicateAtLeast(2, 0)) >= 0;) {
            filler.push_back(fd);
            if (fd >= 1030)
                break;
        }
        ASSERT_GE(filler.back(), 1030);
    }
    std::vector<std::unique_ptr<KLTestLoopbackClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<KLTestLoopbackClient>(port));
        ASSERT_TRUE(idle.back()->connected());
        // Stay within the listening backlog: a full one drops connects for
        // a second.
        if (i % 8 == 7) {
            ASSERT_TRUE(waitForConnections(site, static_cast<std::size_t>(i + 1)));
        }
    }
    ASSERT_TRUE(waitForConnections(site, 200));
    // Every one of them is read, not only the first few.
    ASSERT_TRUE(idle.back()->sendText("last\n"));
    EXPECT_EQ("echo:last\n", idle.back()->readUntil("\n"));
    KLTestLoopbackClient fresh(port);
    ASSERT_TRUE(fresh.sendText("fresh\n"));
    EXPECT_EQ("echo:fresh\n", fresh.readUntil("\n"));
    for (int fd : filler)
        P::closeDescriptor(fd);
}

TEST(KLTransceiver, APeerThatNeverReadsDoesNotDelayAnotherPeer)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient stalled(port);
    ASSERT_TRUE(stalled.sendText("big 200000000\n"));
    // Give the send job the stalled answer first: it fills the socket.
    ASSERT_GE(stalled.readCount(4096).size(), 4096u);
    KLTestLoopbackClient other(port);
    for (int i = 0; i < 20; ++i) {
        const std::string line = "ping" + std::to_string(i) + "\n";
        ASSERT_TRUE(other.sendText(line));
        ASSERT_NE(std::string::npos, other.readUntil("echo:" + line).find("echo:" + line));
    }
    // The stalled answer is queued as it drains, never kept whole: at most
    // the output bound and one block.
    auto connection = site.hub->findConnection(*site.server->receivedConnections().begin());
    ASSERT_TRUE(connection);
    EXPECT_LE(connection->queuedOutputSize(), KLTransceiverConnection::outputLimit + KLTestLineServer::bigBlock);
}

TEST(KLTransceiver, APeerThatResetsMidAnswerIsRemovedAndTheProcessGoesOn)
{
    KLTestSite site;
    unsigned port = site.server->port();
    {
        KLTestLoopbackClient quitter(port);
        ASSERT_TRUE(quitter.sendText("big 50000000\n"));
        ASSERT_GE(quitter.readCount(10000).size(), 10000u);
        quitter.reset();
    }
    ASSERT_TRUE(waitForConnections(site, 0));
    KLTestLoopbackClient next(port);
    ASSERT_TRUE(next.sendText("still here\n"));
    EXPECT_EQ("echo:still here\n", next.readUntil("\n"));
}

TEST(KLTransceiver, AHalfClosedPeerStillGetsItsAnswer)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient client(port);
    ASSERT_TRUE(client.sendText("one\nhold\n"));
    ASSERT_TRUE(site.server->waitHolding());
    client.shutdownWrite();
    site.server->release();
    EXPECT_EQ("echo:one\nheld\n", client.readToEnd());
    EXPECT_TRUE(client.peerClosed()) << "removed once the answer is out";
    EXPECT_TRUE(waitForConnections(site, 0));
}

TEST(KLTransceiver, CloseAfterTheAnswerDeliversTheWholeAnswer)
{
    KLTestSite site;
    unsigned port = site.server->port();
    struct Case {
        std::string request;
        std::string expected;
    };
    const std::size_t bigSize = 3000000;
    for (const Case& c : std::vector<Case>{{"close\n", "bye\n"},
                                           {"bigclose " + std::to_string(bigSize) + "\n", std::string(bigSize, 'b')},
                                           {"a\nclose\nignored\n", "echo:a\nbye\n"}}) {
        KLTestLoopbackClient client(port);
        ASSERT_TRUE(client.sendText(c.request));
        std::string got = client.readToEnd(10000);
        EXPECT_TRUE(client.peerClosed()) << c.request;
        EXPECT_EQ(c.expected.size(), got.size()) << c.request;
        EXPECT_TRUE(got == c.expected) << c.request;
    }
    EXPECT_TRUE(waitForConnections(site, 0));
}

TEST(KLTransceiver, UnreadInputIsBoundedWhileTheServerIsBusy)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient client(port);
    ASSERT_TRUE(client.sendText("hold\n"));
    ASSERT_TRUE(site.server->waitHolding());
    // Push far more than the bound; the sends stop when TCP pushes back.
    std::string flood(1 << 20, 'f');
    for (int i = 0; i < 16; ++i) {
        if (!client.sendText(flood, 300))
            break;
    }
    auto connection = site.hub->findConnection(*site.server->receivedConnections().begin());
    ASSERT_TRUE(connection);
    EXPECT_LE(connection->unreadInputSize(),
              KLTransceiverConnection::inputLimit + KLTransceiverConnection::receiveChunk);
    site.server->release();
    EXPECT_NE(std::string::npos, client.readUntil("held\n").find("held\n"));
}

TEST(KLTransceiver, SilentConnectionsTimeOutButLongRequestsDoNot)
{
    KLHttpLimits limits;
    // Reached by moving the clock, never by waiting.
    limits.connectionTimeoutMicroseconds = 60000000;
    limits.housekeepingPeriodMilliseconds = 20;
    KLTestSite site(limits);
    unsigned port = site.server->port();

    KLTestLoopbackClient busy(port);
    ASSERT_TRUE(busy.sendText("hold\n"));
    ASSERT_TRUE(site.server->waitHolding());
    const std::string busyName = *site.server->receivedConnections().begin();

    KLTestLoopbackClient silent(port);
    ASSERT_TRUE(waitForConnections(site, 2));
    klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(std::chrono::seconds(61)).count());
    EXPECT_EQ("", silent.readToEnd(5000));
    EXPECT_TRUE(silent.peerClosed()) << "closed by housekeeping";

    // Well past the timeout, the held request still answers.
    site.server->release();
    EXPECT_EQ("held\n", busy.readUntil("held\n"));
    EXPECT_FALSE(busy.peerClosed());
    EXPECT_EQ(0u, site.server->removed().count(busyName));
}

TEST(KLTransceiver, AnExceptionInOneRequestClosesOnlyThatConnection)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient failing(port);
    KLTestLoopbackClient healthy(port);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(failing.sendText("throw\n"));
    failing.readToEnd();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failing.peerClosed());
    EXPECT_NE(std::string::npos, err.find("test server failure"));
    ASSERT_TRUE(healthy.sendText("ok\n"));
    EXPECT_EQ("echo:ok\n", healthy.readUntil("\n"));
}

TEST(KLTransceiver, TeardownWhileClientsConnectAndSendNeverHangs)
{
    for (int round = 0; round < 100; ++round) {
        auto site = std::make_unique<KLTestSite>();
        unsigned port = site->server->port();
        ASSERT_GT(port, 0u);
        std::atomic<bool> stop{false};
        std::thread clients([&] {
            while (!stop) {
                KLTestLoopbackClient client(port);
                client.sendText("x\n", 100);
                client.readUntil("\n", 20);
            }
        });
        if (round % 2 == 0) {
            KLTestLoopbackClient first(port);
            first.sendText("first\n");
            first.readUntil("\n", 1000);
        }
        site->tearDownHub();
        stop = true;
        clients.join();
    }
}

TEST(KLTransceiver, ACloseRacingThePeersResetIsSafe)
{
    KLTestSite site;
    unsigned port = site.server->port();
    std::vector<std::unique_ptr<KLTestLoopbackClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<KLTestLoopbackClient>(port));
        ASSERT_TRUE(clients.back()->sendText("x\n"));
        ASSERT_EQ("echo:x\n", clients.back()->readUntil("\n"));
    }
    std::vector<std::shared_ptr<KLTransceiverConnection>> connections;
    for (const std::string& name : site.server->receivedConnections()) {
        connections.push_back(site.hub->findConnection(name));
        ASSERT_TRUE(connections.back());
    }
    std::thread peers([&] {
        for (auto& client : clients)
            client->reset();
    });
    for (auto& connection : connections)
        connection->close();
    peers.join();
    EXPECT_TRUE(waitForConnections(site, 0));
}

// The hub runs one receive loop per processor the process may run on, less
// one, and at least one: a CPU set (taskset, a container) sizes it, not the
// machine's count of cores, and nothing caps it on a large machine. A count
// set in the limits still decides.
TEST(KLTransceiver, ReceiveLoopsFollowTheProcessorsThisProcessMayRunOn)
{
    const unsigned usable = P::usableProcessors();
    KLHttpLimits two;
    two.processingJobsPerServer = 2;
    struct Case {
        unsigned processors; // 0: every usable one
        KLHttpLimits limits;
        std::size_t loops;
    };
    const std::vector<Case> cases{
        {1, {}, 1}, {2, {}, 1}, {3, {}, 2}, {0, {}, usable > 1 ? usable - 1 : 1}, {1, two, 2},
    };
    for (const Case& c : cases) {
        if (c.processors > usable)
            continue;
        bool restricted = true;
        std::size_t loops = 0;
        // A thread of its own, since the count is read from the affinity of
        // the thread that builds the hub.
        std::thread([&] {
            if (c.processors > 0)
                restricted = P::restrictThisThreadForTests(c.processors);
            if (!restricted)
                return;
            KLFendalScheduler2 scheduler;
            loops = KLTransceiver(scheduler, c.limits).receiveLoops();
        }).join();
        ASSERT_TRUE(restricted) << c.processors << " processors";
        EXPECT_EQ(c.loops, loops) << c.processors << " processors (0: all " << usable << ")";
    }
    EXPECT_EQ(63u, KLHttpLimits{}.processingJobsFor(64));
}

// A receive loop or listener claims a newcomer's place before it accepts the
// peer. Against a budget of four, from the connections registered, the places
// claimed by takers still admitting their peers and the accepted sockets
// open: the last place claimed by another taker is neither taken a second
// time (past the budget) nor taken as gone (its peers sent to the listener,
// which would close a connection for them); the claim waits until it is
// registered or given back.
TEST(KLTransceiver, TheLastPlaceClaimedByAnotherTakerIsWaitedFor)
{
    using Step = KLTransceiver::PlaceStep;
    struct Case {
        std::size_t registered;
        std::size_t claimed;
        std::size_t liveSockets;
        Step step;
        const char* what;
    };
    const std::vector<Case> cases{
        {3, 0, 3, Step::Take, "one place left"},
        {2, 1, 3, Step::Take, "one left besides the one claimed"},
        {3, 1, 3, Step::Wait, "the last one claimed, its peer not accepted yet"},
        {3, 1, 4, Step::Wait, "the last one claimed, its peer accepted"},
        {2, 2, 4, Step::Wait, "the last two claimed"},
        {4, 0, 4, Step::None, "all registered"},
        {3, 0, 4, Step::None, "a closed connection's socket not let go of yet"},
        {0, 0, 0, Step::Take, "none held"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.step, KLTransceiver::placeStep(c.registered, c.claimed, c.liveSockets, 4)) << c.what;
}
