// The listener and the client variant of the socket server layer, with real
// loopback sockets: listening events, retries, bad options, accept order, the
// configured address, job messages, connecting, and what the listener does at
// its connection budget (refusing newcomers while every connection is busy,
// else making room by closing the oldest connection no request holds).
#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"
#include "network/tls/KLTLSContext.h"
#include "network/tls/KLTLSSession.h"
#include "platform/KLPlatformStopSignal.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestCommand.h"
#include "support/KLTestLoopbackClient.h"
#include "support/KLTestServer.h"
#include "support/KLTestSite.h"
#include "support/KLTestSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int countOf(const std::vector<KLServerCallback_t>& events, KLServerEventKind kind)
{
    int count = 0;
    for (const KLServerCallback_t& event : events)
        count += event.kind == kind ? 1 : 0;
    return count;
}

// Waits (bounded) until the test server's HTTP server has this many
// messages in progress: it has read that much of its peers' requests (and
// let go of those it answered).
bool waitForMessagesInProgress(KLTestServer& server, std::size_t count)
{
    auto* http = dynamic_cast<KLTransceiverServerL1HTTP*>(
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]).get());
    if (http == nullptr)
        return false;
    for (int i = 0; i < 500 && http->messagesInProgress() != count; ++i)
        std::this_thread::sleep_for(10ms);
    return http->messagesInProgress() == count;
}

} // namespace

TEST(KLTransceiverServerL0Socket, PortZeroListensOnceAndAcceptsAfterRegistering)
{
    KLTestSite site;
    KLServerCallback_t listening;
    ASSERT_TRUE(site.server->waitForEvent(KLServerEventListening, &listening));
    EXPECT_EQ("127.0.0.1", listening.values["address"]);
    EXPECT_EQ("http", listening.values["protocolstring"]);
    EXPECT_EQ(site.server->name(), listening.values["ID"]);
    EXPECT_EQ("KLTransceiverServerL0HTTP" + site.server->name(), site.server->listenerJobName());
    const std::string port = listening.values["port"];
    ASSERT_NE("0", port);

    KLTestLoopbackClient client(static_cast<unsigned>(std::stoul(port)));
    ASSERT_TRUE(client.connected());
    KLServerCallback_t accepted;
    ASSERT_TRUE(site.server->waitForEvent(KLServerEventAccepted, &accepted));
    EXPECT_EQ(port, accepted.values["localport"]);
    EXPECT_EQ("http", accepted.values["localprotocolstring"]);
    EXPECT_EQ("1", accepted.values["test_connections"]) << "registered before it is reported";

    std::vector<KLServerCallback_t> events = site.server->events();
    EXPECT_EQ(1, countOf(events, KLServerEventListening));
    EXPECT_EQ(0, countOf(events, KLServerEventListenFailed));
}

TEST(KLTransceiverServerL0Socket, ListensOnlyAtTheConfiguredAddress)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient v4(port, "127.0.0.1");
    EXPECT_TRUE(v4.connected());
    testing::internal::CaptureStderr();
    KLTestLoopbackClient v6(port, "::1");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v6.connected()) << "the IPv6 loopback is another address";
}

TEST(KLTransceiverServerL0Socket, ATakenPortIsReportedAndRetriedUntilItIsFree)
{
    auto blocker = std::make_unique<KLSocketIPvx>();
    unsigned port = 0;
    ASSERT_EQ(0, blocker->listen("127.0.0.1", port, 16));
    KLHttpLimits limits;
    limits.listenRetryMilliseconds = 20;
    testing::internal::CaptureStderr();
    KLTestSite site(limits, std::to_string(port));
    KLServerCallback_t failed;
    ASSERT_TRUE(site.server->waitForEvent(KLServerEventListenFailed, &failed));
    EXPECT_EQ(std::to_string(port), failed.values["port"]);
    blocker.reset();
    KLServerCallback_t listening;
    ASSERT_TRUE(site.server->waitForEvent(KLServerEventListening, &listening));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Could not bind"));
    EXPECT_EQ(std::to_string(port), listening.values["port"]);
    KLTestLoopbackClient client(port);
    ASSERT_TRUE(client.sendText("after retry\n"));
    EXPECT_EQ("echo:after retry\n", client.readUntil("\n"));
}

TEST(KLTransceiverServerL0Socket, AStopDuringTheRetryWaitEndsTheListenerAtOnce)
{
    KLSocketIPvx blocker;
    unsigned port = 0;
    ASSERT_EQ(0, blocker.listen("127.0.0.1", port, 16));
    testing::internal::CaptureStderr();
    {
        KLTestSite site({}, std::to_string(port)); // the system's 30 s retry
        ASSERT_TRUE(site.server->waitForEvent(KLServerEventListenFailed));
        site.server->stop();
        site.tearDownHub();
        EXPECT_EQ(0, countOf(site.server->events(), KLServerEventListening));
    }
    testing::internal::GetCapturedStderr();
}

TEST(KLTransceiverServerL0Socket, AnUnusablePortOptionIsReportedAndTheListenerEnds)
{
    for (const char* text : {"abc", "70000", "-1", "", "80x", "123456"}) {
        testing::internal::CaptureStderr();
        KLTestSite site({}, text);
        KLServerCallback_t failed;
        ASSERT_TRUE(site.server->waitForEvent(KLServerEventListenFailed, &failed)) << text;
        site.tearDownHub();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("tcp_port")) << text;
        EXPECT_EQ(0, countOf(site.server->events(), KLServerEventListening)) << text;
        EXPECT_EQ(1, countOf(site.server->events(), KLServerEventListenFailed)) << text;
    }
}

TEST(KLTransceiverServerL0Socket, JobMessagesBecomeServerOperations)
{
    KLTestSite site;
    unsigned port = site.server->port();
    KLTestLoopbackClient client(port);
    ASSERT_TRUE(client.sendText("hi\n"));
    ASSERT_EQ("echo:hi\n", client.readUntil("\n"));
    // A KLJobMessageConnectionClosed for a listening server changes nothing of its life.
    KLJobMessage removed("_job*unknown", KLJobMessageConnectionClosed, "");
    globalCombinedTask.post(site.server->name(), removed);
    ASSERT_TRUE(site.server->waitForRemoval("_job*unknown"));
    EXPECT_FALSE(site.server->timedOut());
    ASSERT_TRUE(client.sendText("again\n"));
    EXPECT_EQ("echo:hi\necho:again\n", client.readUntil("again\n"));

    std::map<std::string, std::string> values{{"type", "HTTP"}};
    EXPECT_TRUE(KLTransceiverServerL0Socket::isKnownServerType(values));
    for (const char* type : {"http", "KERBOS", "none", ""}) {
        values["type"] = type;
        EXPECT_FALSE(KLTransceiverServerL0Socket::isKnownServerType(values)) << type;
    }
    EXPECT_FALSE(KLTransceiverServerL0Socket::isKnownServerType({}));
}

TEST(KLTransceiverServerL0Socket, AClientVariantConnectsAndEndsWithItsConnection)
{
    KLTestSite site;
    unsigned port = site.server->port();
    std::vector<KLServerCallback_t> events;
    KLServerCallback record = [&events](KLServerCallback_t& event) {
        events.push_back(event);
        return true;
    };
    {
        KLTransceiverServerL0Socket noTarget(&site.scheduler, site.hub.get(), "owner", "id", nullptr, "pool", record,
                                             "HTTP");
        EXPECT_FALSE(noTarget.start());
    }
    KLXHeader closedTarget(KLMessageKindGet, false, KLProtocolHTTP);
    {
        KLSocketIPvx gone;
        unsigned closedPort = 0;
        gone.listen("127.0.0.1", closedPort, 1);
        closedTarget.setTarget("127.0.0.1", "", closedPort);
    }
    std::size_t before = site.hub->connectionCount();
    testing::internal::CaptureStderr();
    KLTransceiverServerL0Socket refused(&site.scheduler, site.hub.get(), "owner", "id", &closedTarget, "pool", record,
                                        "HTTP");
    EXPECT_FALSE(refused.start());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, site.hub->connectionCount());

    KLXHeader target(KLMessageKindGet, false, KLProtocolHTTP);
    target.setTarget("127.0.0.1", "", port);
    auto endpoint = std::make_shared<KLTransceiverServerL0Socket>(&site.scheduler, site.hub.get(), "owner", "id",
                                                                  &target, "pool", record, "HTTP");
    ASSERT_TRUE(endpoint->start());
    EXPECT_FALSE(endpoint->isServer());
    const std::string connection = endpoint->connectionName();
    ASSERT_FALSE(connection.empty());
    EXPECT_TRUE(site.hub->findConnection(connection));
    EXPECT_FALSE(endpoint->timedOut());
    site.hub->findConnection(connection)->closeNow();
    // The hub's KLJobMessageConnectionClosed makes the endpoint finished.
    for (int i = 0; i < 500 && !endpoint->timedOut(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(endpoint->timedOut());
}

TEST(KLTransceiverServerL0Socket_Cap, BusyPeersAtTheConnectionBudgetRefuseNewcomersUntilOneEnds)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLHttpLimits limits;
    limits.connectionBudget = 4;
    limits.acceptWaitMilliseconds = 200;
    klconsole::Capture console;
    KLTestServer server(limits);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);

    // Four peers that never finish their bodies fill the server.
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testConnect(port));
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(testSendAll(idle.back(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf"));
    }
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 4));
    // Busy once the server has read their header blocks: each has a message
    // in progress whose body is under way.
    ASSERT_TRUE(waitForMessagesInProgress(server, 4));

    // Further peers are not left hanging in the backlog: they are accepted
    // and closed, and never become connections.
    for (int i = 0; i < 3; ++i) {
        const int extra = testConnect(port);
        ASSERT_GE(extra, 0);
        EXPECT_TRUE(testTrickleUntilClosed(extra, "G", 50ms, 10s)) << "peer " << i << " past the cap";
        testClose(extra);
    }
    EXPECT_EQ(server.events(KLServerEventAccepted).size(), 4u);
    for (int fd : idle)
        EXPECT_FALSE(testWaitReadable(fd, 0ms)) << "a connection within the cap was touched";
    // The refusal names the port the server got, not the "0" it was given
    // (said once the listener has closed the peers).
    const std::string refusal = "listener 127.0.0.1:" + std::to_string(port) + ": 4 connections open, all busy; ";
    for (int i = 0; i < 500 && console.err().find(refusal) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(console.err().find(refusal), std::string::npos) << console.err();

    // Once one ends, the next client is served.
    testClose(idle.back());
    idle.pop_back();
    EXPECT_EQ(testRun("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(port) +
                      "/?kerboid=t&kerbocommand=say:served'")
                  .output,
              "served");
    for (int fd : idle)
        testClose(fd);
}

// What the peers that fill the budget have sent: nothing, or part of a
// header block, which is no claim on a place either.
class KLTransceiverServerL0Socket_Eviction : public ::testing::TestWithParam<const char*> {};

TEST_P(KLTransceiverServerL0Socket_Eviction, AtTheBudgetANewcomerTakesThePlaceOfTheOldestConnectionNoRequestHolds)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLHttpLimits limits;
    limits.connectionBudget = 4;
    KLTestServer server(limits);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    const std::string sent = GetParam();

    // Four such peers fill the budget, the first one first.
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testConnect(port));
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, idle.size()));
        if (!sent.empty()) {
            ASSERT_TRUE(testSendAll(idle.back(), sent));
        }
    }
    if (!sent.empty()) {
        // Once the server has read what they sent, each has a message in
        // progress.
        ASSERT_TRUE(waitForMessagesInProgress(server, 4));
    }
    // A newcomer is served at once, and the oldest idle peer made room.
    const std::string url = "'http://127.0.0.1:" + std::to_string(port) + "/?kerboid=t&kerbocommand=say:served'";
    EXPECT_EQ(testRun("curl -s --max-time 10 " + url).output, "served");
    EXPECT_TRUE(testWaitReadable(idle.front(), 5s));
    EXPECT_EQ(testReceiveUntilClosed(idle.front(), 5s), "");
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_FALSE(testWaitReadable(idle[i], 0ms)) << "a younger idle peer was closed";
    for (int fd : idle)
        testClose(fd);
}

INSTANTIATE_TEST_SUITE_P(Sent, KLTransceiverServerL0Socket_Eviction,
                         ::testing::Values("", "G", "GET / HTTP/1.1\r\nHost: x\r\n"));

// A client that has made a step forward and then thinks it over: over HTTP
// it was answered and keeps its connection; over HTTPS its hello was
// answered and it has not read that answer yet. It then finishes with a
// request on the same connection. Its TLS session talks over a socket pair
// whose other end the test relays to the server, so that the session sees
// the server's answer only when the test lets it through.
class SteppingClient {
public:
    SteppingClient(unsigned port, bool tls) : descriptor_(testConnect(port))
    {
        if (tls) {
            testSocketPair(relay_);
            context_ = KLTLSContext::forClient(testCertificates().certificate);
            session_ = std::make_unique<KLTLSSession>(context_.get(), relay_[0], false);
        }
    }
    ~SteppingClient()
    {
        session_.reset();
        testClose(descriptor_);
        if (relay_[0] >= 0) {
            testClose(relay_[0]);
            testClose(relay_[1]);
        }
    }

    // Makes the step and waits until the server has answered it.
    bool step()
    {
        if (!session_)
            return answer("first") == "first";
        if (session_->handshake() != KLTLSStatus::wantRead)
            return false;
        return testSendAll(descriptor_, testReceiveSome(relay_[1])) && testWaitReadable(descriptor_, 10s);
    }

    // The body of the answer to a request for the text, "" when the
    // connection was closed.
    std::string answer(const std::string& text)
    {
        const std::string request = "GET /?kerboid=t&kerbocommand=say:" + text + " HTTP/1.1\r\nHost: x\r\n\r\n";
        if (!session_) {
            if (!testSendAll(descriptor_, request))
                return "";
            return body(testReceiveUntil(descriptor_, text, 10s));
        }
        KLTLSStatus status = KLTLSStatus::wantRead;
        for (int i = 0; i < 1000 && status == KLTLSStatus::wantRead; ++i) {
            relay();
            status = session_->handshake();
        }
        std::size_t written = 0;
        if (status != KLTLSStatus::ok || session_->write(request.data(), request.size(), written) != KLTLSStatus::ok ||
            written != request.size())
            return "";
        std::string received;
        char chunk[4096];
        for (int i = 0; i < 1000 && received.find("\r\n\r\n" + text) == std::string::npos; ++i) {
            relay();
            std::size_t got = 0;
            status = session_->read(chunk, sizeof chunk, got);
            if (status == KLTLSStatus::ok)
                received.append(chunk, got);
            else if (status != KLTLSStatus::wantRead)
                break;
        }
        return body(received);
    }

private:
    // Moves what waits either way between the session and the server,
    // after waiting a little for the server.
    void relay()
    {
        testWaitReadable(descriptor_, 10ms);
        const std::string fromServer = testReceiveSome(descriptor_);
        if (!fromServer.empty())
            testSendAll(relay_[1], fromServer);
        const std::string toServer = testReceiveSome(relay_[1]);
        if (!toServer.empty())
            testSendAll(descriptor_, toServer);
    }

    static std::string body(const std::string& answer)
    {
        const std::size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }

    int descriptor_;
    int relay_[2] = {-1, -1};
    std::unique_ptr<KLTLSContext> context_;
    std::unique_ptr<KLTLSSession> session_;
};

// Whether the client speaks TLS; what the stalled peers sent.
class KLTransceiverServerL0Socket_Progress : public ::testing::TestWithParam<std::pair<bool, const char*>> {};

TEST_P(KLTransceiverServerL0Socket_Progress, AClientThatMadeAStepKeepsItsPlaceWhileOlderStalledPeersGo)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    const auto [tls, stalledSends] = GetParam();
    KLHttpLimits limits;
    limits.connectionBudget = 4;
    // No grace for a first step: the order alone decides who goes. The
    // shield and the handshake deadline outlast the test, however slow the
    // machine: only an eviction closes a peer here.
    limits.firstStepGraceMicroseconds = 0;
    limits.progressShieldMicroseconds = 600000000;
    limits.tlsHandshakeDeadlineMicroseconds = 600000000;
    KLTestServer server(limits);
    const unsigned port = tls ? server.startHTTPS() : server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);

    // The client comes first, so it is the oldest connection.
    SteppingClient client(port, tls);
    ASSERT_TRUE(client.step());
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 1));
    // Three peers that send a fragment and stop fill the budget.
    std::vector<int> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(testConnect(port));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_TRUE(testSendAll(stalled.back(), stalledSends));
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, stalled.size() + 1));
    }
    // Over HTTP, once the server has read their fragments (each a message
    // in progress), none is between a read and its parsing.
    if (!tls) {
        ASSERT_TRUE(waitForMessagesInProgress(server, 3));
    }
    // A newcomer takes the place of the oldest stalled peer, not of the
    // client.
    const int newcomer = testConnect(port);
    ASSERT_GE(newcomer, 0);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 5));
    EXPECT_TRUE(testWaitReadable(stalled.front(), 10s));
    EXPECT_EQ(testReceiveUntilClosed(stalled.front(), 5s), "");
    for (std::size_t i = 1; i < stalled.size(); ++i)
        EXPECT_FALSE(testWaitReadable(stalled[i], 0ms)) << "a younger stalled peer was closed";
    EXPECT_EQ(client.answer("kept"), "kept");
    testClose(newcomer);
    for (int fd : stalled)
        testClose(fd);
}

INSTANTIATE_TEST_SUITE_P(Clients, KLTransceiverServerL0Socket_Progress,
                         ::testing::Values(std::pair<bool, const char*>{false, "G"},
                                           std::pair<bool, const char*>{true, "\x16\x03"}));

TEST(KLTransceiverServerL0Socket_Cap, OnceTheBudgetHasRoomAgainNewcomersAreAcceptedAsBefore)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLHttpLimits limits;
    limits.connectionBudget = 4;
    limits.acceptWaitMilliseconds = 100;
    KLTestServer server(limits);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    const std::string url = "'http://127.0.0.1:" + std::to_string(port) + "/?kerboid=t&kerbocommand=say:served'";

    // Idle peers fill the budget; a newcomer takes the oldest one's place.
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testConnect(port));
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, idle.size()));
    }
    EXPECT_EQ(testRun("curl -s --max-time 10 " + url).output, "served");
    EXPECT_EQ(testReceiveUntilClosed(idle.front(), 5s), "");

    // With places free again, every newcomer is accepted and served, one
    // after the other and several at once.
    for (int fd : idle)
        testClose(fd);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testRun("curl -s --max-time 10 " + url).output, "served") << "newcomer " << i;
    EXPECT_EQ(testRun("curl -s --max-time 10 --parallel --parallel-immediate " + url + " " + url + " " + url).output,
              "servedservedserved");
    EXPECT_EQ(server.events(KLServerEventAccepted).size(), 11u);
}
