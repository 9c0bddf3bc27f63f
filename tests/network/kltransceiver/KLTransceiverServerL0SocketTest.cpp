// The listener and the client variant of the socket server layer, with real
// loopback sockets: listening events, retries, bad options, accept order, the
// configured address, job messages and connecting.
#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "support/KLTestLoopbackClient.h"
#include "support/KLTestSite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int countOf(const std::vector<KLServerCallback_t>& events, KLServerEventKind kind)
{
    int count = 0;
    for (const KLServerCallback_t& event : events)
        count += event.kind == kind ? 1 : 0;
    return count;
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
