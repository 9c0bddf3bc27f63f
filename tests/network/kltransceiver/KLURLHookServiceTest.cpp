// The outgoing connection pool end to end: requests that a request handler
// sends through the hub to the project's own HTTP and HTTPS servers, and to a
// hand-driven HTTP peer on loopback that answers (or drops) requests when the
// test says so.
#include "network/kltransceiver/KLURLHookService.h"

#include "core/KLCombinedTask.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestCommand.h"
#include "support/KLTestHttpPeer.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"
#include "platform/KLPlatformStopSignal.h"
#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A request handler that records the answers to its outgoing requests and the
// code-6 notices its pools send it.
class KLRecordingClient : public KLTransceiverClient {
public:
    using KLTransceiverClient::KLTransceiverClient;
    // Off the bus before the members a delivery uses are gone.
    ~KLRecordingClient() override { detachFromBus(); }

    struct Answer {
        std::string id;
        std::string status; // the status line's code, as received
        std::string body;
        std::string connection; // the name of the connection it came on
    };

    bool onHttpResponse(const std::string& id, KLXHeader& message) override
    {
        record(id, message);
        return KLTransceiverClient::onHttpResponse(id, message);
    }
    bool onKerboResponse(const std::string& id, KLXHeader& message) override
    {
        record(id, message);
        return KLTransceiverClient::onKerboResponse(id, message);
    }
    bool onSocketResponse(const std::string& id, KLXHeader& message) override
    {
        record(id, message);
        return KLTransceiverClient::onSocketResponse(id, message);
    }

    void record(const std::string& id, KLXHeader& message)
    {
        std::string body;
        if (message.hasBody())
            message.body().appendUnread(body, 0, UINT64_MAX);
        std::string status = message.headerFields().startWord(1);
        {
            std::lock_guard<std::mutex> lock(lock_);
            answers_.push_back({id, status, body, message.routeItem(0)});
        }
        changed_.notify_all();
    }

    bool handleMessage(KLJobMessage& message) override
    {
        // Handled first: what the handler prints is out once the notice is
        // seen.
        const bool handled = KLTransceiverClient::handleMessage(message);
        if (message.code == KLJobMessageOthersLeft && message.parameters.count("ctask") != 0) {
            std::lock_guard<std::mutex> lock(lock_);
            notices_.push_back(message.parameters);
        }
        changed_.notify_all();
        return handled;
    }

    std::vector<Answer> answers()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return answers_;
    }
    std::vector<std::map<std::string, std::string>> notices()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return notices_;
    }
    bool waitFor(std::size_t answers, std::size_t notices, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return answers_.size() >= answers && notices_.size() >= notices; });
    }

private:
    std::mutex lock_; // guards answers_ and notices_
    std::condition_variable changed_;
    std::vector<Answer> answers_;
    std::vector<std::map<std::string, std::string>> notices_;
};

// Waits (bounded, polling) until the condition holds.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// An outgoing request, ready to be sent.
std::shared_ptr<KLXHeader> outgoingRequest(const std::string& host, unsigned port, const std::string& path,
                                           const std::string& query = "", KLProtocolCode protocol = KLProtocolHTTP,
                                           KLMessageKind kind = KLMessageKindGet)
{
    auto message = std::make_shared<KLXHeader>(kind, false, protocol);
    message->setRole(KLMessageRoleRequest);
    message->setTarget(host, "", port);
    message->setPath(path);
    message->setQuery(query);
    message->setState(KLMessageStateReady);
    return message;
}

// A project server (HTTP) and, on the same hub, a handler that sends.
class KLURLHookServiceTest : public ::testing::Test {
protected:
    explicit KLURLHookServiceTest(KLHttpLimits limits = fastLimits()) : site(limits)
    {
        KLPlatformStopSignal::ignoreBrokenPipe();
        sender = std::make_shared<KLRecordingClient>(KLServerCallback([](KLServerCallback_t&) { return true; }),
                                                     std::map<std::string, std::string>{}, nullptr);
        site.hub().registerClient(sender);
    }

    static KLHttpLimits fastLimits()
    {
        KLHttpLimits limits;
        limits.housekeepingPeriodMilliseconds = 50;
        limits.connectTimeoutMilliseconds = 3000;
        limits.clientHandshakeMilliseconds = 3000;
        return limits;
    }

    std::shared_ptr<KLXHeader> request(const std::string& host, unsigned port, const std::string& path,
                                       const std::string& query = "", KLProtocolCode protocol = KLProtocolHTTP,
                                       KLMessageKind kind = KLMessageKindGet)
    {
        return outgoingRequest(host, port, path, query, protocol, kind);
    }

    // Sends GET /0, GET /1, ... to the loopback port; each must be taken.
    std::vector<std::shared_ptr<KLXHeader>> sendNumbered(unsigned port, int count)
    {
        std::vector<std::shared_ptr<KLXHeader>> sent;
        for (int i = 0; i < count; ++i) {
            sent.push_back(request("127.0.0.1", port, "/" + std::to_string(i)));
            EXPECT_FALSE(sender->sendHeader(sent.back()).empty()) << i;
        }
        return sent;
    }

    std::shared_ptr<KLURLHookService> pool(const std::shared_ptr<KLXHeader>& message)
    {
        return site.hub().findPool(sender->name(), message->urlText());
    }

    KLTestServer site;
    std::shared_ptr<KLRecordingClient> sender;
};

TEST_F(KLURLHookServiceTest, RequestsOpenEndpointsAndAnsweredOnesAreReused)
{
    KLTestHttpPeer peer;
    auto first = request("127.0.0.1", peer.port(), "/1");
    const std::string id = sender->sendHeader(first);
    ASSERT_EQ(id, first->name());
    auto hooks = pool(first);
    ASSERT_TRUE(hooks);
    EXPECT_EQ(hooks->endpointCount(), 1u);
    ASSERT_TRUE(peer.waitForRequests(1));

    // A second request before the first is answered needs an endpoint of
    // its own.
    auto second = request("127.0.0.1", peer.port(), "/2");
    ASSERT_FALSE(sender->sendHeader(second).empty());
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ(hooks->endpointCount(), 2u);
    EXPECT_EQ(peer.connections(), 2u);

    // The answer reaches the handler under the request's id, and the pool
    // tells it (KLJobMessageOthersLeft with "ctask") that the request's task is done.
    ASSERT_TRUE(peer.answerOne("first answer"));
    ASSERT_TRUE(sender->waitFor(1, 1));
    EXPECT_EQ(sender->answers()[0].id, id);
    EXPECT_EQ(sender->answers()[0].body, "first answer");
    EXPECT_EQ(sender->notices()[0].at("ctask"), first->taskName());
    EXPECT_EQ(sender->notices()[0].count("failed"), 0u);
    ASSERT_TRUE(eventually([&] { return hooks->idleCount() == 1; }));

    // The answered endpoint carries the next request: no new connection.
    auto third = request("127.0.0.1", peer.port(), "/3");
    ASSERT_FALSE(sender->sendHeader(third).empty());
    ASSERT_TRUE(peer.waitForRequests(3));
    EXPECT_EQ(hooks->endpointCount(), 2u);
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_EQ(peer.requestConnections()[2], peer.requestConnections()[0]);
    EXPECT_EQ(hooks->busyCount(), 2u);
}

TEST_F(KLURLHookServiceTest, TheProjectsOwnServerAnswersThroughOneReusedEndpoint)
{
    const unsigned port = site.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    for (const std::string word : {"one", "two", "three"}) {
        SCOPED_TRACE(word);
        const std::size_t before = sender->answers().size();
        auto message = request("127.0.0.1", port, "/a", "kerboid=t&kerbocommand=say:" + word);
        ASSERT_FALSE(sender->sendHeader(message).empty());
        ASSERT_TRUE(sender->waitFor(before + 1, before + 1));
        EXPECT_EQ(sender->answers().back().status, "200");
        EXPECT_EQ(sender->answers().back().body, word);
        ASSERT_TRUE(eventually([&] { return pool(message)->idleCount() == 1; }));
        EXPECT_EQ(pool(message)->endpointCount(), 1u);
    }
}

TEST_F(KLURLHookServiceTest, EachProtocolHasItsEndpoint)
{
    KLTestHttpPeer rawPeer(true);
    const unsigned http = site.start(KLProtocolHTTP);
    const unsigned kerbo = site.start(KLProtocolKERBO);
    ASSERT_NE(http, 0u);
    ASSERT_NE(kerbo, 0u);
    struct Case {
        const char* name;
        KLProtocolCode protocol;
        unsigned port;
        std::string body;
        std::string status;
        std::string answer;
    };
    const std::string rawRequest = "GET /raw HTTP/1.1\r\n\r\n";
    const Case cases[] = {
        {"HTTP to the project's HTTP server", KLProtocolHTTP, http, "", "200", "hi"},
        {"KERBO to the project's KERBO server", KLProtocolKERBO, kerbo, "", "404", ""},
        // A raw-socket endpoint sends the body alone and hands back what
        // arrives, unparsed.
        {"raw bytes to a raw peer", KLProtocolSocket, rawPeer.port(), rawRequest, "",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sender->answers().size();
        auto message = request("127.0.0.1", c.port, "/a", "kerboid=t&kerbocommand=say:hi", c.protocol);
        message->body().write(c.body);
        const std::string id = sender->sendHeader(message);
        ASSERT_EQ(id, message->name());
        ASSERT_TRUE(sender->waitFor(before + 1, 0));
        EXPECT_EQ(sender->answers().back().id, id);
        EXPECT_EQ(sender->answers().back().status, c.status);
        EXPECT_EQ(sender->answers().back().body, c.answer);
    }
    ASSERT_TRUE(rawPeer.waitForRequests(1));
    EXPECT_EQ(rawPeer.requests()[0], rawRequest);
}

TEST_F(KLURLHookServiceTest, AtMostTenEndpointsAndWaitingRequestsGoOutInOrder)
{
    KLTestHttpPeer peer;
    const auto sent = sendNumbered(peer.port(), 10);
    ASSERT_TRUE(peer.waitForRequests(10));
    auto hooks = pool(sent[0]);
    EXPECT_EQ(hooks->endpointCount(), 10u);

    // The eleventh waits: reported as sent (not failed), nothing goes out.
    auto eleventh = request("127.0.0.1", peer.port(), "/eleventh");
    EXPECT_EQ(sender->sendHeader(eleventh), eleventh->name());
    EXPECT_EQ(hooks->waitingCount(), 1u);
    EXPECT_EQ(hooks->busyCount(), 11u);

    // A priority request goes in front of it.
    auto urgent = request("127.0.0.1", peer.port(), "/urgent");
    bool failed = true;
    EXPECT_EQ(hooks->sendRequest(urgent, failed, true), nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(hooks->waitingCount(), 2u);
    EXPECT_EQ(hooks->busyCount(), 12u);

    // A KLJobMessageRequestDone for an endpoint the pool does not have passes its task on
    // and sends nothing.
    KLJobMessage stray("no-such-endpoint", KLJobMessageRequestDone, "");
    stray.parameters["ctask"] = "stray-task";
    globalCombinedTask.post(hooks->name(), stray);
    ASSERT_TRUE(sender->waitFor(0, 1));
    EXPECT_EQ(sender->notices()[0].at("ctask"), "stray-task");
    EXPECT_EQ(hooks->waitingCount(), 2u);

    // Each answer frees an endpoint, which takes the front request.
    ASSERT_TRUE(peer.answerOne());
    ASSERT_TRUE(peer.waitForRequests(11));
    EXPECT_NE(peer.requests()[10].find("GET /urgent "), std::string::npos);
    ASSERT_TRUE(peer.answerOne());
    ASSERT_TRUE(peer.waitForRequests(12));
    EXPECT_NE(peer.requests()[11].find("GET /eleventh "), std::string::npos);
    EXPECT_EQ(hooks->waitingCount(), 0u);
    EXPECT_EQ(peer.connections(), 10u) << "waiting requests reuse the freed endpoints";
    EXPECT_EQ(hooks->endpointCount(), 10u);
}

TEST_F(KLURLHookServiceTest, UnreachablePeersFailTheRequestAndLeaveNoEndpoint)
{
    unsigned closedPort;
    {
        KLTestHttpPeer gone;
        closedPort = gone.port();
    }
    const std::size_t connections = site.hub().connectionCount();
    testing::internal::CaptureStderr();
    auto refused = request("127.0.0.1", closedPort, "/");
    EXPECT_EQ(sender->sendHeader(refused), "");
    auto hooks = pool(refused);
    ASSERT_TRUE(hooks);
    bool failed = false;
    auto again = request("127.0.0.1", closedPort, "/");
    EXPECT_EQ(hooks->sendRequest(again, failed, false), again);
    EXPECT_TRUE(failed);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hooks->endpointCount(), 0u);
    EXPECT_EQ(hooks->waitingCount(), 0u);
    EXPECT_EQ(hooks->busyCount(), 0u);
    EXPECT_EQ(site.hub().connectionCount(), connections);
}

TEST_F(KLURLHookServiceTest, EndpointsThatDieTellTheOwnerAndWaitingRequestsStillGoOut)
{
    KLTestHttpPeer peer;
    const auto sent = sendNumbered(peer.port(), 12);
    ASSERT_TRUE(peer.waitForRequests(10));
    auto hooks = pool(sent[0]);
    EXPECT_EQ(hooks->waitingCount(), 2u);

    // Every endpoint loses its connection with its request in flight.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(peer.dropOne());
    // Each lost request is reported to its owner, and the waiting ones are
    // sent on new endpoints.
    ASSERT_TRUE(sender->waitFor(0, 10));
    ASSERT_TRUE(peer.waitForRequests(12));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("failed: the connection ended before the answer arrived"), std::string::npos);
    std::set<std::string> lostTasks;
    for (const auto& notice : sender->notices()) {
        EXPECT_EQ(notice.count("failed"), 1u);
        lostTasks.insert(notice.at("ctask"));
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lostTasks.count(sent[static_cast<std::size_t>(i)]->taskName()), 1u) << i;
    EXPECT_NE(peer.requests()[10].find("GET /10 "), std::string::npos);
    EXPECT_NE(peer.requests()[11].find("GET /11 "), std::string::npos);
    EXPECT_EQ(hooks->waitingCount(), 0u);
    EXPECT_TRUE(eventually([&] { return hooks->endpointCount() == 2; }));
}

TEST_F(KLURLHookServiceTest, RequestsArriveAsExactHttpBytes)
{
    KLTestHttpPeer peer(true);
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    auto get = request("127.0.0.1", peer.port(), "/search", "q=a%20b&n=2");
    auto post = request("127.0.0.1", peer.port(), "/form", "", KLProtocolHTTP, KLMessageKindPost);
    post->body().write("name=value&x=1");
    ASSERT_FALSE(sender->sendHeader(get).empty());
    ASSERT_TRUE(sender->waitFor(1, 1));
    ASSERT_FALSE(sender->sendHeader(post).empty());
    ASSERT_TRUE(sender->waitFor(2, 2));
    ASSERT_TRUE(peer.waitForRequests(2));
    const std::string agent = "User-Agent: tandrel/1.28.1(96)\r\n";
    EXPECT_EQ(peer.requests()[0], "GET /search?q=a%20b&n=2 HTTP/1.1\r\nHost: " + host + "\r\n" + agent + "\r\n");
    EXPECT_EQ(peer.requests()[1],
              "POST /form HTTP/1.1\r\nHost: " + host + "\r\n" + agent + "Content-Length: 14\r\n\r\nname=value&x=1");
    EXPECT_EQ(peer.requestConnections()[1], peer.requestConnections()[0]);
}

// Timings whose endpoint limit runs out in a fraction of a second, with a
// housekeeping pass too rare to get there first.
KLHttpLimits shortEndpointLife()
{
    KLHttpLimits limits;
    limits.endpointTimeoutMicroseconds = 200000;
    limits.housekeepingPeriodMilliseconds = 60000;
    return limits;
}

class KLURLHookService_Idle : public KLURLHookServiceTest {
protected:
    KLURLHookService_Idle() : KLURLHookServiceTest(shortEndpointLife()) {}
};

TEST_F(KLURLHookService_Idle, AnIdleEndpointPastItsLimitIsReplaced)
{
    KLTestHttpPeer peer(true);
    auto first = request("127.0.0.1", peer.port(), "/1");
    ASSERT_FALSE(sender->sendHeader(first).empty());
    ASSERT_TRUE(sender->waitFor(1, 1));
    auto hooks = pool(first);
    ASSERT_TRUE(eventually([&] { return hooks->idleCount() == 1; }));
    // The limit passes.
    klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(400ms).count());
    auto second = request("127.0.0.1", peer.port(), "/2");
    ASSERT_FALSE(sender->sendHeader(second).empty());
    ASSERT_TRUE(sender->waitFor(2, 2));
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_NE(peer.requestConnections()[1], peer.requestConnections()[0]);
    EXPECT_EQ(hooks->endpointCount(), 1u);
}

// A listening socket that says nothing. Connections wait in its backlog
// until a test takes them; once it is filled (at once when full is set), a
// further connect gets no answer at all.
class KLSilentListener {
public:
    explicit KLSilentListener(bool full)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        listen(fd_, 16);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
        port_ = ntohs(address_.sin_port);
        if (full)
            fill();
    }
    ~KLSilentListener()
    {
        for (int fd : fillers_)
            close(fd);
        for (int fd : taken_)
            close(fd);
        close(fd_);
    }
    unsigned port() const { return port_; }

    // Takes one connection from the backlog (waiting for it, bounded).
    bool takeOne()
    {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 10000) != 1)
            return false;
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        taken_.push_back(fd);
        return true;
    }
    // Ends one connection taken before.
    void endOne()
    {
        close(taken_.back());
        taken_.pop_back();
    }
    // The backlog shrinks to its least and is filled: nothing answers a
    // further connect.
    void fill()
    {
        listen(fd_, 0);
        for (int i = 0; i < 3; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
            fillers_.push_back(filler);
        }
    }

private:
    int fd_;
    sockaddr_in address_{};
    unsigned port_ = 0;
    std::vector<int> fillers_;
    std::vector<int> taken_;
};

TEST_F(KLURLHookServiceTest, APeerThatNeverAnswersDelaysNoOneElse)
{
    const unsigned port = site.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    struct Case {
        const char* name;
        bool fullBacklog;
        KLProtocolCode protocol;
    };
    const Case cases[] = {
        {"a listener whose backlog is full", true, KLProtocolHTTP},
        {"a TLS peer that never answers the handshake", false, KLProtocolHTTPS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KLSilentListener silent(c.fullBacklog);
        auto stuck = request("127.0.0.1", silent.port(), "/", "", c.protocol);
        std::atomic<bool> returned{false};
        std::string id = "not yet";
        testing::internal::CaptureStderr();
        std::thread sending([&] {
            id = sender->sendHeader(stuck);
            returned = true;
        });
        // The pool has reserved its slot and is connecting (or shaking
        // hands) with no lock held...
        ASSERT_TRUE(eventually([&] {
            auto hooks = pool(stuck);
            return hooks && hooks->busyCount() == 1;
        }));
        // ...while the hub's own server answers a real client.
        const KLTestCommandResult answered = testRun("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(port) +
                                                     "/x?kerboid=t&kerbocommand=say:fine'");
        EXPECT_EQ(answered.output, "fine");
        EXPECT_FALSE(returned) << "the slow peer's limit ran out before the answer came";
        sending.join();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(id, "") << "a peer that does not answer fails its request";
        EXPECT_EQ(pool(stuck)->endpointCount(), 0u);
        EXPECT_EQ(pool(stuck)->busyCount(), 0u);
    }
}

TEST_F(KLURLHookServiceTest, HttpsEndpointsTrustOnlyVerifiedPeers)
{
    const KLTestCertificates& files = testCertificates();
    site.hub().setTrustedCertificates(files.authority);
    const unsigned selfSigned =
        site.start(KLProtocolHTTPS, {{"cacertificate", files.certificate}, {"privatekey", files.privateKey}});
    const unsigned issued =
        site.start(KLProtocolHTTPS, {{"cacertificate", files.issued}, {"privatekey", files.issuedKey}});
    ASSERT_NE(selfSigned, 0u);
    ASSERT_NE(issued, 0u);
    struct Case {
        const char* name;
        std::string host;
        unsigned port;
        bool answered;
    };
    const Case cases[] = {
        {"a certificate nobody trusted issued", "localhost", selfSigned, false},
        {"a trusted certificate for another name", "127.0.0.1", issued, false},
        {"a trusted certificate for the host", "localhost", issued, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sender->answers().size();
        auto message = request(c.host, c.port, "/t", "kerboid=t&kerbocommand=say:secret", KLProtocolHTTPS);
        testing::internal::CaptureStderr();
        const std::string id = sender->sendHeader(message);
        testing::internal::GetCapturedStderr();
        if (!c.answered) {
            EXPECT_EQ(id, "");
            EXPECT_EQ(pool(message)->endpointCount(), 0u);
            continue;
        }
        ASSERT_EQ(id, message->name());
        ASSERT_TRUE(sender->waitFor(before + 1, 1));
        EXPECT_EQ(sender->answers().back().body, "secret");
    }
}

TEST_F(KLURLHookServiceTest, AnEndpointWhoseConnectionClosesIsNotReused)
{
    KLTestHttpPeer peer;
    auto first = request("127.0.0.1", peer.port(), "/1");
    ASSERT_FALSE(sender->sendHeader(first).empty());
    ASSERT_TRUE(peer.waitForRequests(1));
    // The peer says that it closes, and does.
    ASSERT_TRUE(peer.answerOneWith("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nfirst", true));
    ASSERT_TRUE(sender->waitFor(1, 1));
    EXPECT_EQ(sender->answers()[0].body, "first");

    // The next request is not given to the closing endpoint: it goes out on
    // a new connection and is answered.
    auto second = request("127.0.0.1", peer.port(), "/2");
    ASSERT_EQ(sender->sendHeader(second), second->name());
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_NE(peer.requestConnections()[1], peer.requestConnections()[0]);
    ASSERT_TRUE(peer.answerOne("second"));
    ASSERT_TRUE(sender->waitFor(2, 2));
    EXPECT_EQ(sender->answers()[1].body, "second");
    for (const auto& notice : sender->notices())
        EXPECT_EQ(notice.count("failed"), 0u);
}

// A request handler for the project's server that holds every request for
// "/hold" on the thread that reads it until the test lets it go: the receive
// loop reads nothing else meanwhile.
class KLHoldingClient : public KLTransceiverClient {
public:
    using KLTransceiverClient::KLTransceiverClient;
    ~KLHoldingClient() override { detachFromBus(); }

    bool handleApplicationRequest(const std::string& id, KLXHeader& request) override
    {
        if (request.path() == "/hold") {
            std::unique_lock<std::mutex> lock(lock_);
            const std::size_t number = ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, 10s, [&] { return released_ >= number; });
        }
        return KLTransceiverClient::handleApplicationRequest(id, request);
    }

    // Waits (bounded) until this many requests were held.
    bool waitUntilHeld(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, 10s, [&] { return held_ >= count; });
    }
    // Lets the oldest held request go on (every one with all).
    void letGo(bool all = false)
    {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = all ? SIZE_MAX : released_ + 1;
        changed_.notify_all();
    }

private:
    std::mutex lock_; // guards the counts
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::size_t released_ = 0;
};

// The same with one receive loop for every connection of the hub.
class KLURLHookService_OneLoop : public KLURLHookServiceTest {
protected:
    KLURLHookService_OneLoop() : KLURLHookServiceTest(oneLoop()) {}

    static KLHttpLimits oneLoop()
    {
        KLHttpLimits limits = fastLimits();
        limits.processingJobsPerServer = 1;
        return limits;
    }
};

TEST_F(KLURLHookService_OneLoop, AnEndpointWhosePeerEndedWithoutSayingSoIsNotReused)
{
    // The endpoint's connection goes soon after its end was read. The test
    // holds the one receive loop right after that read, so that the next
    // request finds the idle endpoint with its connection still there but
    // ended by the peer: it must not go out on that connection.
    std::shared_ptr<KLHoldingClient> holding;
    site.useClient([&holding](const KLServerCallback& callback, const std::map<std::string, std::string>& settings,
                              KLTransceiverApplication* application) {
        holding = std::make_shared<KLHoldingClient>(callback, settings, application);
        return holding;
    });
    const unsigned port = site.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    ASSERT_EQ(site.hub().receiveLoops(), 1u);
    ASSERT_TRUE(holding);
    struct LetGoAtTheEnd {
        std::shared_ptr<KLHoldingClient>& client;
        ~LetGoAtTheEnd() { client->letGo(true); }
    } letGoAtTheEnd{holding};
    // Two connections to the project's server, read by the loop already.
    const int first = testConnect(port);
    const int second = testConnect(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    for (int fd : {first, second}) {
        ASSERT_TRUE(testSendAll(fd, "GET /?kerboid=t&kerbocommand=say:ready HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_NE(testReceiveUntil(fd, "ready", 10s).find("ready"), std::string::npos);
    }

    // A kept-alive answer: the endpoint is idle in its pool.
    KLTestHttpPeer peer;
    auto one = request("127.0.0.1", peer.port(), "/1");
    ASSERT_FALSE(sender->sendHeader(one).empty());
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(peer.answerOne("first"));
    ASSERT_TRUE(sender->waitFor(1, 1));
    EXPECT_EQ(sender->answers()[0].body, "first");
    const std::string endpointConnection = sender->answers()[0].connection;

    // While the loop holds a request of the first connection, the peer ends
    // its side, with nothing in the answer that said it would, and then a
    // request of the second connection arrives: the loop reads the end
    // before that request, which it holds in turn.
    ASSERT_TRUE(testSendAll(first, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(holding->waitUntilHeld(1));
    ASSERT_TRUE(peer.endSending(0));
    ASSERT_TRUE(testSendAll(second, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    holding->letGo();
    ASSERT_TRUE(holding->waitUntilHeld(2));
    std::shared_ptr<KLTransceiverConnection> ended = site.hub().findConnection(endpointConnection);
    ASSERT_TRUE(ended);
    ASSERT_NE(ended->phase(), KLConnectionPhase::Open);

    // The next request goes on a new connection and is answered.
    auto two = request("127.0.0.1", peer.port(), "/2");
    ASSERT_EQ(sender->sendHeader(two), two->name());
    holding->letGo();
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ(peer.connections(), 2u);
    ASSERT_EQ(peer.requestConnections().size(), 2u);
    EXPECT_NE(peer.requestConnections()[1], peer.requestConnections()[0]);
    ASSERT_TRUE(peer.answerOne("second"));
    ASSERT_TRUE(sender->waitFor(2, 2));
    EXPECT_EQ(sender->answers().back().body, "second");
    for (const auto& notice : sender->notices())
        EXPECT_EQ(notice.count("failed"), 0u);
    testClose(first);
    testClose(second);
}

TEST_F(KLURLHookServiceTest, AnAnswerCutShortIsReportedEvenForTheHandlersOnlyRequest)
{
    KLTestHttpPeer peer;
    // The request's task is the only one the handler has.
    auto only = request("127.0.0.1", peer.port(), "/only");
    ASSERT_FALSE(sender->sendHeader(only).empty());
    ASSERT_TRUE(peer.waitForRequests(1));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(peer.answerOneWith("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1234567", true));
    // The endpoint's connection goes; the handler still hears of the lost
    // answer, and the notice ends the request's task.
    ASSERT_TRUE(sender->waitFor(0, 1));
    const std::string printed = testing::internal::GetCapturedStderr();
    const auto notice = sender->notices()[0];
    EXPECT_EQ(notice.at("ctask"), only->taskName());
    EXPECT_EQ(notice.at("failed"), "the connection ended before the answer was complete");
    EXPECT_NE(printed.find("outgoing request " + only->name() +
                           " failed: the connection ended before the answer was complete"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(sender->answers().empty());
}

TEST_F(KLURLHookServiceTest, AnsweredKerboAndRawRequestsFreeTheirEndpoint)
{
    // A task of the handler's own keeps it on the bus, so that a notice that
    // came late would be seen.
    const std::string own = sender->createJoinedTask("test");
    struct Case {
        const char* name;
        KLProtocolCode protocol;
        std::string body;
    };
    const Case cases[] = {
        {"KERBO", KLProtocolKERBO, ""},
        {"raw socket", KLProtocolSocket, "GET /raw HTTP/1.1\r\n\r\n"},
    };
    std::vector<std::unique_ptr<KLTestHttpPeer>> peers;
    std::vector<std::shared_ptr<KLURLHookService>> pools;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers.push_back(std::make_unique<KLTestHttpPeer>(true));
        KLTestHttpPeer& peer = *peers.back();
        for (int i = 0; i < 2; ++i) {
            const std::size_t answers = sender->answers().size();
            const std::size_t notices = sender->notices().size();
            auto message = request("127.0.0.1", peer.port(), "/a", "", c.protocol);
            message->body().write(c.body);
            ASSERT_EQ(sender->sendHeader(message), message->name());
            // The answer frees the endpoint: its pool tells the handler.
            ASSERT_TRUE(sender->waitFor(answers + 1, notices + 1));
            EXPECT_EQ(sender->answers()[answers].id, message->name());
            EXPECT_EQ(sender->notices()[notices].at("ctask"), message->taskName());
            EXPECT_EQ(sender->notices()[notices].count("failed"), 0u);
            ASSERT_TRUE(eventually([&] { return pool(message)->idleCount() == 1; }));
            if (i == 1)
                pools.push_back(pool(message));
        }
        EXPECT_EQ(peer.connections(), 1u) << "both requests went out on one endpoint";
        EXPECT_EQ(pools.back()->endpointCount(), 1u);
    }

    // The idle limit passes: the endpoints go, and no request that was
    // answered is reported as failed.
    klplatform::advanceSteadyClockForTests(
        std::chrono::nanoseconds(std::chrono::microseconds(KLHttpLimits{}.endpointTimeoutMicroseconds) + 1s).count());
    for (const auto& hooks : pools)
        ASSERT_TRUE(eventually([&] { return hooks->endpointCount() == 0; }));
    // Posted behind anything the pools said while they dropped the endpoints.
    KLJobMessage marker("test", KLJobMessageOthersLeft, "");
    marker.parameters["ctask"] = "marker";
    globalCombinedTask.post(sender->name(), marker);
    ASSERT_TRUE(sender->waitFor(0, 5));
    const auto notices = sender->notices();
    EXPECT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices.back().at("ctask"), "marker");
    for (const auto& notice : notices)
        EXPECT_EQ(notice.count("failed"), 0u) << notice.at("failed");
    sender->leaveJoinedTask(own);
}

TEST_F(KLURLHookServiceTest, AnswersAreReadAsTheirFramingSays)
{
    struct Case {
        const char* name;
        std::string answer;
        // The peer ends the connection after the answer.
        bool endAfter;
        // The body the handler gets, or why it gets none.
        std::string body;
        std::string failed;
        // The endpoint carries the next request.
        bool reused;
    };
    const Case cases[] = {
        {"a body until the connection ends", "HTTP/1.1 200 OK\r\nServer: peer\r\n\r\nuntil the end", true,
         "until the end", "", false},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n",
         false, "hello, world", "", true},
        {"an interim answer before the answer",
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, "hi",
         "", true},
        {"chunks that cannot be read", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, "",
         "the answer's chunks could not be read", false},
        {"a request instead of an answer", "GET /back HTTP/1.1\r\nHost: h\r\n\r\n", false, "",
         "the answer could not be read", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KLTestHttpPeer peer;
        const std::size_t answers = sender->answers().size();
        const std::size_t notices = sender->notices().size();
        auto message = request("127.0.0.1", peer.port(), "/framed");
        ASSERT_EQ(sender->sendHeader(message), message->name());
        ASSERT_TRUE(peer.waitForRequests(1));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(peer.answerOneWith(c.answer, c.endAfter));
        const bool answered = c.failed.empty();
        ASSERT_TRUE(sender->waitFor(answers + (answered ? 1 : 0), notices + 1));
        testing::internal::GetCapturedStderr();
        const auto notice = sender->notices()[notices];
        EXPECT_EQ(notice.at("ctask"), message->taskName());
        if (answered) {
            EXPECT_EQ(notice.count("failed"), 0u);
            EXPECT_EQ(sender->answers()[answers].id, message->name());
            EXPECT_EQ(sender->answers()[answers].status, "200");
            EXPECT_EQ(sender->answers()[answers].body, c.body);
        } else {
            EXPECT_EQ(notice.count("failed") != 0 ? notice.at("failed") : "", c.failed);
            EXPECT_EQ(sender->answers().size(), answers);
            // The endpoint ends its connection and writes nothing to the
            // server it called.
            ASSERT_TRUE(peer.waitForEnded(1));
            EXPECT_EQ(peer.requests().size(), 1u);
        }
        if (!c.reused)
            continue;
        ASSERT_TRUE(eventually([&] { return pool(message)->idleCount() == 1; }));
        auto next = request("127.0.0.1", peer.port(), "/next");
        ASSERT_EQ(sender->sendHeader(next), next->name());
        ASSERT_TRUE(peer.waitForRequests(2));
        EXPECT_EQ(peer.connections(), 1u);
        ASSERT_TRUE(peer.answerOne("next"));
        ASSERT_TRUE(sender->waitFor(answers + 2, notices + 2));
        EXPECT_EQ(sender->answers()[answers + 1].body, "next");
    }
}

TEST(KLURLHookService_Teardown, StoppingTheHubEndsAConnectUnderWay)
{
    // Endpoints are built as usual; each build is counted, so that the test
    // knows when a new endpoint is about to connect.
    std::mutex lock; // guards builds
    std::condition_variable built;
    int builds = 0;
    auto builders = protocolServerBuilders();
    const KLServerFactory http = builders[KLProtocolHTTP].client;
    builders[KLProtocolHTTP].client = [&, http](auto... arguments) {
        auto endpoint = http(arguments...);
        {
            std::lock_guard<std::mutex> guard(lock);
            ++builds;
        }
        built.notify_all();
        return endpoint;
    };
    KLHttpLimits limits;
    limits.housekeepingPeriodMilliseconds = 50;
    limits.connectTimeoutMilliseconds = 60000;
    KLSilentListener peer(false);
    auto site = std::make_unique<KLTestServer>(limits, builders);
    auto sender = std::make_shared<KLRecordingClient>(KLServerCallback([](KLServerCallback_t&) { return true; }),
                                                      std::map<std::string, std::string>{}, nullptr);
    site->hub().registerClient(sender);

    // Ten endpoints connect and send; an eleventh request waits.
    for (int i = 0; i < 10; ++i) {
        auto message = outgoingRequest("127.0.0.1", peer.port(), "/" + std::to_string(i));
        ASSERT_FALSE(sender->sendHeader(message).empty()) << i;
    }
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(peer.takeOne()) << i;
    auto waiting = outgoingRequest("127.0.0.1", peer.port(), "/waiting");
    ASSERT_EQ(sender->sendHeader(waiting), waiting->name());

    // Nothing answers a connect any more. One endpoint loses its connection,
    // and the waiting request goes out on a new endpoint, whose connect
    // waits.
    peer.fill();
    testing::internal::CaptureStderr();
    peer.endOne();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(built.wait_for(guard, 10s, [&] { return builds == 11; }));
    }

    // The hub goes down without waiting for the connect's limit.
    const auto start = std::chrono::steady_clock::now();
    site.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 5s) << "the teardown waited for the connect";
}

} // namespace
