// The HTTP server end to end: real loopback sockets, curl and raw peers.
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "core/KLCombinedTask.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "support/KLTestCommand.h"
#include "support/KLTestHttpHead.h"
#include "support/KLTestServer.h"
#include "support/KLTestLoopbackClient.h"
#include "support/KLTestSockets.h"
#include "platform/KLPlatformStopSignal.h"
#include "platform/KLPlatformTime.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A handler that answers the path "/later" from a thread of its own, once the
// test lets it, as a script runner does.
class KLLaterClient : public KLTransceiverClient {
public:
    using KLTransceiverClient::KLTransceiverClient;

    ~KLLaterClient() override
    {
        detachFromBus();
        letGo();
        std::vector<std::thread> answering;
        {
            std::lock_guard<std::mutex> lock(lock_);
            answering.swap(answering_);
        }
        for (std::thread& thread : answering)
            thread.join();
    }

    bool handleApplicationRequest(const std::string& id, KLXHeader& request) override
    {
        if (request.path() == "/sooner")
            return answerBeforeReturning(request);
        if (request.path() != "/later")
            return KLTransceiverClient::handleApplicationRequest(id, request);
        std::shared_ptr<KLXHeader> kept = deferAnswer(request);
        if (!kept)
            return false;
        std::shared_ptr<KLXHeader> answer = request.createResponse();
        std::lock_guard<std::mutex> lock(lock_);
        arrived_ = true;
        changed_.notify_all();
        // Started under the lock, which its first step waits for.
        answering_.emplace_back([this, kept, answer] {
            {
                std::unique_lock<std::mutex> lock(lock_);
                changed_.wait_for(lock, 10s, [this] { return letGo_; });
            }
            answer->setBodyText("late");
            handOver(*kept, answer);
            std::lock_guard<std::mutex> lock(lock_);
            handedOver_ = true;
            changed_.notify_all();
        });
        return true;
    }

    // Another thread hands the answer over and is done with it before the
    // handler returns.
    bool answerBeforeReturning(KLXHeader& request)
    {
        std::shared_ptr<KLXHeader> kept = deferAnswer(request);
        if (!kept)
            return false;
        std::shared_ptr<KLXHeader> answer = request.createResponse();
        std::thread([this, kept, answer] {
            answer->setBodyText("late");
            handOver(*kept, answer);
        }).join();
        return true;
    }

    bool waitUntilArrived()
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, 5s, [this] { return arrived_; });
    }

    // Waits (bounded) until the answer's hand-over has returned: whatever
    // its server did for it on this thread is done.
    bool waitUntilHandedOver()
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, 5s, [this] { return handedOver_; });
    }

    void letGo()
    {
        std::lock_guard<std::mutex> lock(lock_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_; // guards the marks
    std::condition_variable changed_;
    bool arrived_ = false;
    bool letGo_ = false;
    bool handedOver_ = false;
    std::vector<std::thread> answering_; // guarded by lock_
};

// Makes the server's handler a KLLaterClient, kept in later once made.
void useLaterClient(KLTestServer& server, std::shared_ptr<KLLaterClient>& later)
{
    server.useClient([&later](const KLServerCallback& callback, const std::map<std::string, std::string>& settings,
                              KLTransceiverApplication* application) {
        later = std::make_shared<KLLaterClient>(callback, settings, application);
        return later;
    });
}

class KLTransceiverServerL1HTTPTest : public ::testing::Test {
protected:
    explicit KLTransceiverServerL1HTTPTest(const KLHttpLimits& limits = {}) : server(limits) {}

    void SetUp() override
    {
        KLPlatformStopSignal::ignoreBrokenPipe();
        // The tests' files lie in the served folder, as file answers must.
        server.serveFolder(folder.string());
        port = server.start(KLProtocolHTTP);
        ASSERT_NE(port, 0u);
        base = "http://127.0.0.1:" + std::to_string(port);
    }
    std::string curl(const std::string& arguments) { return testRun("curl -s --max-time 10 " + arguments).output; }

    // Sends raw bytes on a new connection and reads until the peer closes.
    std::string exchange(const std::string& bytes) { return testExchange(port, bytes, 5s); }

    // Made before the server that serves it, removed after the server ends.
    KLTestFolder scratch{"klhttp"};
    std::filesystem::path folder = scratch.path();
    KLTestServer server;
    unsigned port = 0;
    std::string base;
};

// The same with a set number of processing jobs on any machine.
template <std::size_t Jobs>
class KLTransceiverServerL1HTTPWithJobs : public KLTransceiverServerL1HTTPTest {
protected:
    KLTransceiverServerL1HTTPWithJobs() : KLTransceiverServerL1HTTPTest(withJobs()) {}

    static KLHttpLimits withJobs()
    {
        KLHttpLimits limits;
        limits.processingJobsPerServer = Jobs;
        return limits;
    }
};
// One, for tests that hold it to make requests of several connections wait
// for it together.
using KLTransceiverServerL1HTTP_OneJob = KLTransceiverServerL1HTTPWithJobs<1>;
// Two, so that two receive loops run.
using KLTransceiverServerL1HTTP_TwoLoops = KLTransceiverServerL1HTTPWithJobs<2>;

TEST_F(KLTransceiverServerL1HTTPTest, CurlGetsAnswersOverKeptAliveAndHttp10Connections)
{
    // Two requests in one curl run share one kept-alive connection.
    EXPECT_EQ(curl("'" + base + "/a?kerboid=t&kerbocommand=say:one' '" + base + "/b?kerboid=t&kerbocommand=say:two'"),
              "onetwo");
    EXPECT_TRUE(server.waitForEvents(KLServerEventAccessLog, 2));
    EXPECT_EQ(server.events(KLServerEventAccepted).size(), 1u);

    EXPECT_EQ(curl("--http1.0 '" + base + "/?kerboid=t&kerbocommand=say:old'"), "old");
    EXPECT_EQ(curl("-d 'kerboid=t&kerbocommand=say:posted' " + base + "/form"), "posted");

    // A body of exactly one TLS-record size, and an answer far larger than
    // one send.
    const std::string field = "kerboid=t&kerbocommand=say:" + std::string(16384 - 27, 'x');
    EXPECT_EQ(curl("--data-binary '" + field + "' " + base + "/form").size(), 16384u - 27);
    const std::string big = curl("'" + base + "/?kerboid=t&kerbocommand=big:3000000'");
    EXPECT_EQ(big, testBigBody(3000000));
}

TEST_F(KLTransceiverServerL1HTTPTest, PipelinedRequestsAreAnsweredInOrder)
{
    const std::string answers =
        exchange("GET /1?kerboid=t&kerbocommand=say:first HTTP/1.1\r\nHost: h\r\n\r\n"
                 "POST /2 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 33\r\n\r\nkerboid=t&kerbocommand=say:second"
                 "GET /3?kerboid=t&kerbocommand=say:third HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const auto first = answers.find("first");
    const auto second = answers.find("second");
    const auto third = answers.find("third");
    ASSERT_NE(first, std::string::npos) << answers;
    ASSERT_NE(second, std::string::npos) << answers;
    ASSERT_NE(third, std::string::npos) << answers;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(KLTransceiverServerL1HTTPTest, RejectedMessagesAreAnsweredThenClosed)
{
    struct Case {
        std::string request, status;
    } cases[] = {
        {"BREW / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 501 "},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 "},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        // The exchange only ends when the server closes the connection.
        const std::string answer =
            exchange(c.request + "GET /?kerboid=t&kerbocommand=say:later HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << " -> " << answer;
        // The client learns from the answer that the connection ends.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("later"), std::string::npos);
    }
}

TEST_F(KLTransceiverServerL1HTTPTest, ConnectionCloseDeliversTheWholeAnswerFirst)
{
    const std::string answer =
        exchange("GET /?kerboid=t&kerbocommand=big:500000 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), testBigBody(500000));
}

TEST_F(KLTransceiverServerL1HTTPTest, AccessLogLineHasItsFormatAndEscapesPeerBytes)
{
    const std::string answer = exchange("GET /x?kerboid=t&kerbocommand=status:201 HTTP/1.1\r\nHost: h\r\n"
                                        "User-Agent: evil \"agent\"\r\nReferer: http://r/\"><\r\n"
                                        "Connection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << answer;
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));
    const std::string line = server.logLines().front();
    // The request time between the brackets, the rest exactly.
    const std::string start = "127.0.0.1 - http - [";
    const std::string rest = "] \"GET /x?kerboid=t&kerbocommand=status:201\" --> 201 " + std::to_string(answer.size()) +
                             " \"http://r/\\x22><\" \"evil \\x22agent\\x22\"";
    ASSERT_EQ(line.rfind(start, 0), 0u) << line;
    const std::size_t end = line.find(']', start.size());
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_GT(end, start.size()) << "a request time: " << line;
    EXPECT_EQ(line.substr(end), rest) << line;
}

TEST_F(KLTransceiverServerL1HTTPTest, AnswersWithoutABodyAreLoggedWithNoBytes)
{
    const std::string answer = exchange("GET /?kerboid=t&kerbocommand=status:204 HTTP/1.1\r\nHost: h\r\n\r\n"
                                        "GET /?kerboid=t&kerbocommand=say:next HTTP/1.1\r\nHost: h\r\n"
                                        "Connection: close\r\n\r\n");
    EXPECT_TRUE(
        testMaskDates(answer).starts_with(testAnswerStart("HTTP/1.1 204 No Content") + "\r\nHTTP/1.1 200 OK\r\n"))
        << answer;
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 2));
    const std::vector<std::string> lines = server.logLines();
    EXPECT_NE(lines[0].find("\" --> 204 0 \""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("\" --> 200 0 \""), std::string::npos) << lines[1];
}

TEST_F(KLTransceiverServerL1HTTPTest, AFailingRequestIsAnswered500AndTheServerGoesOn)
{
    testing::internal::CaptureStderr();
    const std::string failed = curl("-i '" + base + "/?kerboid=t&kerbocommand=throw'");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.rfind("HTTP/1.1 500 Internal Error\r\n", 0), 0u) << failed;
    EXPECT_NE(err.find("test failure"), std::string::npos);
    EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=say:alive'"), "alive");
}

TEST_F(KLTransceiverServerL1HTTPTest, FileBodiesSendExactlyWhatTheOpenFileHolds)
{
    const std::string content = testBigBody(2500000);
    std::ofstream(folder / "big.bin", std::ios::binary) << content;

    // The handler announced 3 bytes; the file's own length is sent. A path
    // relative to the served folder names the same file.
    for (const std::string& path : {(folder / "big.bin").string(), std::string("big.bin")}) {
        const std::string sent = curl("-i '" + base + "/?kerboid=t&kerbocommand=file:" + path + "'");
        EXPECT_NE(sent.find("Content-Length: 2500000\r\n"), std::string::npos) << path;
        EXPECT_TRUE(sent.substr(sent.find("\r\n\r\n") + 4) == content) << path;
    }
}

TEST_F(KLTransceiverServerL1HTTPTest, AnApplicationsFileAnswerIsOpenedBelowTheFolderAsAStaticFileIs)
{
    namespace fs = std::filesystem;
    const fs::path outside = folder.string() + "-outside";
    std::ofstream(outside) << "OUTSIDE";
    std::ofstream(folder / "privkey.pem") << "THE KEY";
    fs::create_symlink("privkey.pem", folder / "key-link");
    fs::create_symlink(outside, folder / "outside-link");
    // Each is not found, and the connection stays usable for the next
    // request.
    for (const std::string& path : {(folder / "gone").string(), outside.string(), (folder / "privkey.pem").string(),
                                    (folder / "key-link").string(), (folder / "outside-link").string(),
                                    std::string("../") + outside.filename().string(), std::string("privkey.pem")}) {
        const std::string answer =
            exchange("GET /?kerboid=t&kerbocommand=file:" + path +
                     " HTTP/1.1\r\nHost: h\r\n\r\nGET /?kerboid=t&kerbocommand=say:next HTTP/1.1\r\nHost: h\r\n"
                     "Connection: close\r\n\r\n");
        EXPECT_TRUE(testMaskDates(answer).starts_with(testAnswerStart("HTTP/1.1 404 Not Found") +
                                                      "Content-Length: 48\r\nContent-Type: text/html\r\n\r\n"
                                                      "<html><body><h1>404 Not Found</h1></body></html>"))
            << path << ": " << answer;
        EXPECT_NE(answer.find("next"), std::string::npos) << path;
    }
    fs::remove(outside);
}

TEST_F(KLTransceiverServerL1HTTPTest, ClosedConnectionsLeaveNoJoinedTaskBehind)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=say:x'"), "x");
    const std::vector<std::string> tasks = server.application().tasks();
    ASSERT_EQ(tasks.size(), 20u);
    // A dissolved task can no longer be joined.
    KLJob probe;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t alive = tasks.size();
    while (alive > 0 && std::chrono::steady_clock::now() < deadline) {
        alive = 0;
        for (const std::string& task : tasks)
            if (globalCombinedTask.joinJoinedTask(task, probe)) {
                globalCombinedTask.leaveJoinedTask(task, probe.name());
                ++alive;
            }
        if (alive > 0)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(alive, 0u);
    auto* http = dynamic_cast<KLTransceiverServerL1HTTP*>(
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]).get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->messagesInProgress(), 0u);
}

TEST_F(KLTransceiverServerL1HTTPTest, PeersThatCloseInsideARequestHeadLeaveNoMessageBehind)
{
    // Only the removal forgets a message whose head never completed: nothing
    // was delivered, so no answer settles it.
    for (const char* start : {"G", "GET / HTTP/1.1\r\nHo"}) {
        for (int i = 0; i < 20; ++i) {
            const int fd = testConnect(port);
            ASSERT_GE(fd, 0);
            testSendAll(fd, start);
            testClose(fd);
        }
    }
    auto* http = dynamic_cast<KLTransceiverServerL1HTTP*>(
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]).get());
    ASSERT_NE(http, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((server.hub().connectionCount() > 0 || http->messagesInProgress() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.hub().connectionCount(), 0u);
    EXPECT_EQ(http->messagesInProgress(), 0u);
}

TEST(KLTransceiverServerL1HTTP_Deadline, AHeaderBlockMustBeCompleteWithinItsDeadline)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLHttpLimits limits;
    // Both reached by moving the clock; the inactivity timeout never is.
    limits.headerDeadlineMicroseconds = 30000000;
    limits.connectionTimeoutMicroseconds = 3600000000;
    limits.housekeepingPeriodMilliseconds = 20;
    KLTestServer server(limits);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);

    // A kept-alive connection, idle between requests, waits without a
    // deadline.
    const int kept = testConnect(port);
    ASSERT_GE(kept, 0);
    const std::string request = "GET /?kerboid=t&kerbocommand=say:again HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(testSendAll(kept, request));
    EXPECT_NE(testReceiveUntil(kept, "again", 5s).find("again"), std::string::npos);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));

    // A peer that trickles a header byte by byte keeps the connection
    // active, but not past the deadline: each byte moves the clock 5 s.
    const int slow = testConnect(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(testSendAll(slow, "GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(testTrickleUntilClosed(slow, "X-Slow: y\r\n", 50ms, 20s, 5s));
    testClose(slow);

    // The housekeeping that closed the slow peer found the kept connection
    // as old, and left it open.
    ASSERT_TRUE(testSendAll(kept, request));
    EXPECT_NE(testReceiveUntil(kept, "again", 5s).find("again"), std::string::npos);
    testClose(kept);
}

TEST(KLTransceiverServerL1HTTP_Deadline, SilentPeersAndSlowBodiesAreClosedByTheirDeadlines)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLHttpLimits limits;
    limits.housekeepingPeriodMilliseconds = 20;
    KLTestServer server(limits);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    const auto seconds = [](std::int64_t count) { return count * 1000000000; };

    // A peer that never sends a byte: its first request's header deadline
    // runs from the accept.
    const int silent = testConnect(port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 1));

    // A body of 1 MB may take 30 s plus 1 s per 64 KiB (15 s): a byte now
    // and then does not extend that.
    const int slow = testConnect(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(testSendAll(slow, "POST /?kerboid=t&kerbocommand=say:never HTTP/1.1\r\nHost: x\r\n"
                                  "Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n"));
    // The interim answer tells that the header block was taken.
    EXPECT_NE(testReceiveUntil(slow, "100 Continue\r\n\r\n", 5s).find("100 Continue"), std::string::npos);
    ASSERT_TRUE(testSendAll(slow, "a"));
    // A body of 200,000 bytes may take 33 s: more than a header block.
    const int longer = testConnect(port);
    ASSERT_GE(longer, 0);
    const std::string fields = "kerboid=t&kerbocommand=say:taken&pad=";
    ASSERT_TRUE(testSendAll(longer, "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: 200000\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_NE(testReceiveUntil(longer, "100 Continue\r\n\r\n", 5s).find("100 Continue"), std::string::npos);

    // The deadline's answer is dated, names the server, says what it is,
    // and is logged like every answer.
    const std::string timeout = testAnswerStart("HTTP/1.1 408 Request Timeout") +
                                "Content-Length: 54\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                                "<html><body><h1>408 Request Timeout</h1></body></html>";
    klplatform::advanceSteadyClockForTests(seconds(31));
    const std::string silentGot = testReceiveUntilClosed(silent, 10s);
    EXPECT_EQ(testMaskDates(silentGot), timeout);
    testClose(silent);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));
    EXPECT_NE(server.logLines().front().find("\"-\" --> 408 "), std::string::npos) << server.logLines().front();
    // The housekeeping that closed the silent peer left the longer body its
    // time: it comes, and its request is answered.
    ASSERT_TRUE(testSendAll(longer, fields + std::string(200000 - fields.size(), 'l')));
    const std::string longerGot = testReceiveUntil(longer, "taken", 5s);
    EXPECT_NE(longerGot.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << longerGot;
    testClose(longer);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 2));

    ASSERT_TRUE(testSendAll(slow, "b"));
    klplatform::advanceSteadyClockForTests(seconds(15));
    const std::string slowGot = testReceiveUntilClosed(slow, 10s);
    EXPECT_EQ(testMaskDates(slowGot.substr(slowGot.find("HTTP/1.1 408"))), timeout) << slowGot;
    testClose(slow);
    // One line per answer: the slow peer's names the request it sent.
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 3));
    const std::vector<std::string> lines = server.logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"POST /\" --> 200 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"POST /?kerboid=t&kerbocommand=say:never\" --> 408 "), std::string::npos) << lines[2];
}

TEST(KLTransceiverServerL1HTTP_Order, PipelinedAnswersWaitForAnAnswerMadeLaterOnAnotherThreadAndItsLoopWritesIt)
{
    // The answer is handed over by another thread after the handler
    // returned, or before it returned.
    for (const bool beforeReturning : {false, true}) {
        SCOPED_TRACE(beforeReturning ? "handed over before the handler returned" : "handed over after it returned");
        KLTestServer server;
        std::shared_ptr<KLLaterClient> later;
        useLaterClient(server, later);
        const unsigned port = server.start(KLProtocolHTTP);
        ASSERT_NE(port, 0u);
        const int fd = testConnect(port);
        ASSERT_GE(fd, 0);
        testSendAll(fd, std::string("GET ") + (beforeReturning ? "/sooner" : "/later") +
                            " HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /?kerboid=t&kerbocommand=say:next HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /?kerboid=t&kerbocommand=say:last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (!beforeReturning) {
            ASSERT_TRUE(later->waitUntilArrived());
            later->letGo();
        }
        const std::string answers = testReceiveUntilClosed(fd, 10s);
        testClose(fd);
        const auto late = answers.find("late");
        const auto next = answers.find("next");
        const auto last = answers.find("last");
        ASSERT_NE(late, std::string::npos) << answers;
        ASSERT_NE(next, std::string::npos) << answers;
        ASSERT_NE(last, std::string::npos) << answers;
        EXPECT_LT(late, next);
        EXPECT_LT(next, last);
        // One log line per answer, in the order of the answers, each written
        // by the loop that read the requests.
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 3));
        const std::vector<std::string> lines = server.logLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find(beforeReturning ? "/sooner" : "/later"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("say:next"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("say:last"), std::string::npos) << lines[2];
        const std::vector<std::thread::id> writers = server.logThreads();
        ASSERT_EQ(writers.size(), 3u);
        EXPECT_EQ(writers[0], writers[1]) << "the late answer was written by the thread that made it";
    }
}

TEST(KLTransceiverServerL1HTTP_Order, AnAnswerMadeLaterQueuesNoPassForAConnectionWithNothingToRead)
{
    // One processing job: a pass the late answer queued for its connection
    // would come before any later connection's.
    KLHttpLimits limits;
    limits.processingJobsPerServer = 1;
    KLTestServer server(limits);
    std::shared_ptr<KLLaterClient> later;
    useLaterClient(server, later);
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    const int waiting = testConnect(port);
    ASSERT_GE(waiting, 0);
    testSendAll(waiting, "GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(later->waitUntilArrived());
    later->letGo();
    ASSERT_TRUE(later->waitUntilHandedOver());
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));

    // A second late answer, on another connection, with a request behind
    // it: that request is read by a pass of the one job, queued after any
    // pass the first answer queued. Once it is answered and its connection
    // closed, every pass queued before has run.
    const int marker = testConnect(port);
    ASSERT_GE(marker, 0);
    testSendAll(marker, "GET /later HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /?kerboid=t&kerbocommand=say:marker HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = testReceiveUntilClosed(marker, 10s);
    testClose(marker);
    EXPECT_NE(answer.find("marker"), std::string::npos) << answer;

    auto* http = dynamic_cast<KLTransceiverServerL1HTTP*>(
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]).get());
    ASSERT_NE(http, nullptr);
    // The kept-alive connection sent nothing after its request: no message
    // was made for it.
    EXPECT_EQ(http->messagesInProgress(), 0u);

    // It still takes its next request.
    testSendAll(waiting, "GET /?kerboid=t&kerbocommand=say:again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answers = testReceiveUntilClosed(waiting, 10s);
    testClose(waiting);
    const auto late = answers.find("late");
    ASSERT_NE(late, std::string::npos) << answers;
    EXPECT_NE(answers.find("again", late), std::string::npos) << answers;
}

TEST_F(KLTransceiverServerL1HTTP_OneJob, APipelinedBurstDoesNotHoldUpOtherConnections)
{
    // The server's job is held while a burst and another client's request
    // arrive, so both wait for it together.
    const int holder = testConnect(port);
    ASSERT_GE(holder, 0);
    testSendAll(holder, "GET /?kerboid=t&kerbocommand=hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(server.application().waitUntilHeld());

    const int bursting = testConnect(port);
    ASSERT_GE(bursting, 0);
    std::string burst;
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        burst += "GET /?kerboid=t&kerbocommand=say:b HTTP/1.1\r\nHost: x\r\n\r\n";
    burst += "GET /?kerboid=t&kerbocommand=say:end HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string burstAnswers;
    std::thread reader([&] { burstAnswers = testReceiveUntilClosed(bursting, 120s); });
    testSendAll(bursting, burst);
    const int other = testConnect(port);
    ASSERT_GE(other, 0);
    testSendAll(other, "GET /?kerboid=t&kerbocommand=say:other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");

    server.application().release();
    const std::string answer = testReceiveUntilClosed(other, 60s);
    reader.join();
    testClose(other);
    testClose(bursting);
    testClose(holder);
    EXPECT_NE(answer.find("other"), std::string::npos) << answer;
    ASSERT_NE(burstAnswers.find("end"), std::string::npos);

    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, count + 3, 60s));
    const std::vector<std::string> lines = server.logLines();
    auto lineOf = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // The other client is answered long before the burst is through.
    EXPECT_LT(lineOf("say:other"), lineOf("say:end"));
    EXPECT_LT(lineOf("say:other") - lines.begin(), count / 2);
}

TEST_F(KLTransceiverServerL1HTTP_TwoLoops, RequestsAreAnsweredOnTheReceiveLoopThatReadThem)
{
    ASSERT_EQ(server.hub().receiveLoops(), 2u);
    // Two kept-alive connections, three requests each, one after the other.
    const int first = testConnect(port);
    const int second = testConnect(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    for (int round = 0; round < 3; ++round) {
        for (int fd : {first, second}) {
            const std::string word = "word" + std::to_string(round) + "of" + std::to_string(fd);
            ASSERT_TRUE(testSendAll(fd, "GET /?kerboid=t&kerbocommand=say:" + word + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            EXPECT_NE(testReceiveUntil(fd, word, 10s).find(word), std::string::npos);
        }
    }
    testClose(first);
    testClose(second);
    // Each connection's requests ran on one thread, the two connections on
    // two: each on the loop that reads it.
    const auto threads = server.application().threadsByConnection();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.begin()->second.size(), 1u);
    EXPECT_EQ(threads.rbegin()->second.size(), 1u);
    EXPECT_NE(*threads.begin()->second.begin(), *threads.rbegin()->second.begin());
    // No request was handed to another thread: the server's processing job
    // was never needed.
    std::shared_ptr<KLTransceiverServerL0> http =
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->bufferJobName(), "");

    // Pipelined requests and a script's answer (made on a runner) are made
    // and written on the loop too.
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 6));
    std::filesystem::create_directories(folder / "cgi-bin");
    std::ofstream(folder / "cgi-bin" / "ran.sh")
        << "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nscriptran'\n";
    std::filesystem::permissions(folder / "cgi-bin" / "ran.sh", std::filesystem::perms::owner_all);
    const auto say = [](const std::string& word) {
        return "GET /?kerboid=t&kerbocommand=say:" + word + " HTTP/1.1\r\nHost: x\r\n\r\n";
    };
    const std::string script = "GET /cgi-bin/ran.sh HTTP/1.1\r\nHost: x\r\n\r\n";
    // Each case is what one connection sends, write by write, with the word
    // that ends each write's answers; three answers each.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> writes;
    };
    const std::vector<Case> cases = {
        {"pipelined", {{say("p1") + say("p2") + say("p3"), "p3"}}},
        {"script", {{say("s1"), "s1"}, {script, "scriptran"}, {say("s2"), "s2"}}},
        {"pipelined behind a script", {{say("b1") + script + say("b2"), "b2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server.application().threadsByConnection();
        const std::size_t logged = server.logThreads().size();
        const int fd = testConnect(port);
        ASSERT_GE(fd, 0);
        for (const auto& [bytes, last] : c.writes) {
            ASSERT_TRUE(testSendAll(fd, bytes));
            EXPECT_NE(testReceiveUntil(fd, last, 10s).find(last), std::string::npos);
        }
        testClose(fd);
        // A line is logged once its answer is written: the last may come
        // after the peer read it.
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, logged + 3));
        // The thread that ran the connection's commands (its receive loop)
        // also made and wrote every answer of it.
        std::set<std::thread::id> threads;
        for (const auto& [connection, ran] : server.application().threadsByConnection())
            if (before.count(connection) == 0)
                threads.insert(ran.begin(), ran.end());
        const std::vector<std::thread::id> writers = server.logThreads();
        ASSERT_GT(writers.size(), logged);
        threads.insert(writers.begin() + static_cast<std::ptrdiff_t>(logged), writers.end());
        EXPECT_EQ(threads.size(), 1u);
    }
}

TEST_F(KLTransceiverServerL1HTTPTest, AServerHaltsOnlyOnceTheRequestItsReceiveLoopProcessesIsDone)
{
    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    testSendAll(fd, "GET /?kerboid=t&kerbocommand=hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server.application().waitUntilHeld());
    std::shared_ptr<KLTransceiverServerL0> http =
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]);
    ASSERT_TRUE(http);
    bool returnedBeforeHalt = false;
    std::atomic<bool> halted{false};
    std::thread halting([&] {
        http->halt();
        returnedBeforeHalt = server.application().waitUntilReturned(0ms);
        halted = true;
    });
    // A halt that did not wait would return within this while the request
    // is still held (a bounded look: a halt that waits never returns here).
    for (int i = 0; i < 50 && !halted; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(halted);
    server.application().release();
    halting.join();
    EXPECT_TRUE(returnedBeforeHalt);
    testClose(fd);
}

TEST_F(KLTransceiverServerL1HTTPTest, ARemovedConnectionGetsNoNewMessage)
{
    // A request and the start of the next whose connection is removed while
    // the first is being answered. The thread that answers is the one that
    // reads the connection, so the removal comes from elsewhere, as the
    // housekeeping's removal of a connection past its deadline does.
    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    testSendAll(fd, "GET /?kerboid=t&kerbocommand=hold HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /?kerboid=t&kerbocommand=say:after HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(server.application().waitUntilHeld());
    std::shared_ptr<KLTransceiverConnection> held =
        server.hub().findConnection(server.application().connections().front());
    ASSERT_TRUE(held);
    held->closeNow();
    held.reset();
    testReset(fd);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.hub().connectionCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.hub().connectionCount(), 0u);
    server.application().release();
    ASSERT_TRUE(server.application().waitUntilReturned());
    // The server's job has finished that work item once it answers the next
    // connection.
    EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=say:x'"), "x");
    auto* http = dynamic_cast<KLTransceiverServerL1HTTP*>(
        server.hub().findServer(server.events(KLServerEventListening).front().values["ID"]).get());
    ASSERT_NE(http, nullptr);
    // The client's own connection ends after its answer and is forgotten once
    // its removal is delivered; a message left for the reset peer would stay
    // for good.
    const auto settled = std::chrono::steady_clock::now() + 10s;
    while (http->messagesInProgress() > 0 && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(http->messagesInProgress(), 0u);
}

} // namespace

namespace {

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

TEST_F(KLTransceiverServerL1HTTPTest, APeerThatReadsNoneOfItsQueuedAnswersIsClosedAfterTheTimeout)
{
    const std::string content = testBigBody(300000);
    std::ofstream(folder / "f.bin", std::ios::binary) << content;
    const std::string request =
        "GET /?kerboid=t&kerbocommand=file:" + (folder / "f.bin").string() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += request;
    const int fd = testConnect(port, 65536);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testSendAll(fd, burst));
    // Answers wait above the output bound, with the next request carried
    // over behind them: the connection is being worked on, but its output
    // does not move.
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 3, 10s));
    std::shared_ptr<KLTransceiverConnection> connection =
        server.hub().findConnection(server.application().connections().front());
    ASSERT_TRUE(connection);
    for (int i = 0; i < 500 && !connection->outputAboveBound(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(connection->outputAboveBound());
    connection.reset();

    // The clock moves past the timeout; again while the socket buffers were
    // still taking the last bytes (that restarts the wait).
    for (int round = 0; round < 10 && server.hub().connectionCount() > 0; ++round) {
        klplatform::advanceSteadyClockForTests(
            static_cast<std::int64_t>(KLHttpLimits{}.connectionTimeoutMicroseconds + 1000000) * 1000);
        for (int i = 0; i < 300 && server.hub().connectionCount() > 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.hub().connectionCount(), 0u) << "the peer that reads nothing is closed";
    testClose(fd);
}

TEST_F(KLTransceiverServerL1HTTPTest, PipelinedFileAnswersToAPeerThatDoesNotReadHoldFewDescriptorsAndBytes)
{
    const std::string content = testBigBody(300000);
    std::ofstream(folder / "f.bin", std::ios::binary) << content;
    const std::string request =
        "GET /?kerboid=t&kerbocommand=file:" + (folder / "f.bin").string() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const int requests = 60;
    std::string burst;
    for (int i = 0; i < requests; ++i)
        burst += request;

    const std::size_t before = openDescriptors();
    // A small window: the socket buffers hold little, so what waits is in the
    // server's output queue.
    const int fd = testConnect(port, 65536);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testSendAll(fd, burst));
    // A few answers are queued (one log line each) while the peer reads none;
    // then the output is above its bound and no further request is taken.
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 3, 10s));
    EXPECT_FALSE(server.waitForEvents(KLServerEventAccessLog, static_cast<std::size_t>(requests), 1s))
        << "requests are answered only while the output is below its bound";
    EXPECT_LT(server.events(KLServerEventAccessLog).size(), static_cast<std::size_t>(requests / 2))
        << "not all of them";
    std::shared_ptr<KLTransceiverConnection> connection =
        server.hub().findConnection(server.application().connections().front());
    ASSERT_TRUE(connection);
    EXPECT_LT(connection->queuedOutputSize(), KLTransceiverConnection::outputLimit + content.size() + 1000)
        << "at most one answer above the bound";
    // A waiting file answer keeps the descriptor it was checked with, so the
    // bound on the output bounds the files held: those of the answers in the
    // queue, not one per request waiting. Besides them, both ends of the
    // connection and the socket jobs' own (a poller for each receive loop,
    // started with the first connection).
    const std::size_t filesAtMost = KLTransceiverConnection::outputLimit / content.size() + 2;
    EXPECT_LE(connection->openOutputFiles(), filesAtMost);
    EXPECT_LE(openDescriptors(), before + 4 + server.hub().receiveLoops() + filesAtMost)
        << "few descriptors, whatever the peer asked for";

    // Once the peer reads, the output drains and every answer follows, in
    // order.
    testSetNonBlocking(fd);
    const std::string first = testReceiveUntil(fd, "\r\n\r\n", 10s);
    const std::size_t headSize = first.find("\r\n\r\n") + 4;
    ASSERT_NE(first.substr(0, headSize).find("Content-Length: 300000\r\n"), std::string::npos) << first;
    // Each answer's head is the same but for the second of its Date.
    const std::string head = testMaskDates(first.substr(0, headSize));
    const std::size_t total = static_cast<std::size_t>(requests) * (headSize + content.size());
    std::string all = first;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (all.size() < total && std::chrono::steady_clock::now() < deadline) {
        testWaitReadable(fd, 1s);
        all += testReceiveSome(fd);
    }
    testClose(fd);
    ASSERT_EQ(total, all.size());
    for (int i = 0; i < requests; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * (headSize + content.size());
        ASSERT_EQ(testMaskDates(all.substr(at, headSize)), head) << i;
        ASSERT_TRUE(all.compare(at + headSize, content.size(), content) == 0) << i;
    }
}

TEST_F(KLTransceiverServerL1HTTP_OneJob, AFileThatShrinksWhileItsAnswerWaitsEndsTheConnectionAfterIt)
{
    namespace fs = std::filesystem;
    const std::string content = testBigBody(100000);
    std::ofstream(folder / "s.bin", std::ios::binary) << content;

    // A long first answer, more than the socket takes in: the peer's window
    // is small, and so is the server's send buffer, fixed before the answer
    // comes (left to itself the kernel grows it by megabytes at once, and
    // the queue below would drain in one step). Making the answer takes a
    // while in sanitizer builds on a busy machine, hence the long waits for
    // its log line.
    const int fd = testConnect(port, 65536);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 1));
    const int serverEnd = testOtherEnd(fd);
    ASSERT_GE(serverEnd, 0);
    testShrinkSendBuffer(serverEnd, 65536);
    const std::size_t bigSize = 16u << 20;
    ASSERT_TRUE(testSendAll(fd, "GET /?kerboid=t&kerbocommand=big:" + std::to_string(bigSize) +
                                    " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1, 60s));
    std::shared_ptr<KLTransceiverConnection> connection =
        server.hub().findConnection(server.application().connections().front());
    ASSERT_TRUE(connection);

    // The server's job is held while the file request and two behind it
    // arrive, and the peer reads until the queued output is somewhat below
    // its bound: the file answer is then queued behind the rest of the first
    // and a long answer behind it lifts the output above the bound, so the
    // last request waits. Once the file is cut short, what was queued behind
    // it is dropped, the output falls below the bound and the last request
    // must still not be answered after the short file.
    const int holder = testConnect(port);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(testSendAll(holder, "GET /?kerboid=t&kerbocommand=hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(server.application().waitUntilHeld());
    ASSERT_TRUE(testSendAll(fd, "GET /?kerboid=t&kerbocommand=file:" + (folder / "s.bin").string() +
                                    " HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /?kerboid=t&kerbocommand=big:2000000 HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /?kerboid=t&kerbocommand=say:after HTTP/1.1\r\nHost: x\r\n\r\n"));
    // With both buffers small, each read lets the queue drain by about as
    // much, so it stops well inside the range (whole windows while far
    // above it).
    std::string all;
    const std::size_t room = 200000;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (connection->queuedOutputSize() + room >= KLTransceiverConnection::outputLimit &&
           std::chrono::steady_clock::now() < deadline) {
        const bool far = connection->queuedOutputSize() > 2 * KLTransceiverConnection::outputLimit;
        all += testReceiveOnce(fd, far ? 65536 : 16384, 1s);
    }
    ASSERT_LT(connection->queuedOutputSize() + room, KLTransceiverConnection::outputLimit);
    ASSERT_GT(connection->queuedOutputSize(), 2 * KLTransceiverConnection::sendChunk);
    server.application().release();
    // The held answer, the file answer and the long one behind it.
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 4, 60s));
    fs::resize_file(folder / "s.bin", 40000);

    all += testReceiveUntilClosed(fd, 60s);
    testClose(fd);
    testClose(holder);
    const std::string fileHead = "Content-Length: 100000\r\n\r\n";
    const std::size_t at = all.find(fileHead);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, bigSize) << "the first answer came whole";
    EXPECT_EQ(all.size(), at + fileHead.size() + 40000) << "what the file held, then the end: no later answer";
    EXPECT_TRUE(all.compare(at + fileHead.size(), 40000, content, 0, 40000) == 0);
}

TEST_F(KLTransceiverServerL1HTTPTest, AFileAnswerQueuedBehindOutputSendsTheFileThatWasChecked)
{
    // A file asked for behind a long answer is routed (opened and checked)
    // while that answer still waits; its name is then made to lead elsewhere
    // before its turn comes. What the peer reads is the file that was
    // checked, never a byte of what the name leads to now.
    namespace fs = std::filesystem;
    const std::string key = "-----BEGIN PRIVATE KEY-----" + std::string(200000, 'K');
    std::ofstream(folder / "privkey.pem", std::ios::binary) << key;
    const fs::path outside = folder.string() + "-outside";
    std::ofstream(outside, std::ios::binary) << std::string(200000, 'O');
    const std::string newer(200000, 'N');

    enum class Swap { LinkToKey, LinkOutside, Rename };
    struct Case {
        const char* what;
        std::size_t size;
        Swap swap;
        bool byApplication; // the application's file answer instead of the file's path
    };
    const Case cases[] = {
        {"small file, link to the key", 8192, Swap::LinkToKey, false},
        {"large file, link to the key", 100000, Swap::LinkToKey, false},
        {"small file, link out of the folder", 8192, Swap::LinkOutside, true},
        {"large file, link out of the folder", 100000, Swap::LinkOutside, false},
        {"large file of an application, link to the key", 100000, Swap::LinkToKey, true},
        {"small file, replaced by rename", 8192, Swap::Rename, false},
        {"large file, replaced by rename", 100000, Swap::Rename, false},
    };
    const std::size_t bigSize = 4000000;
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "victim" + std::to_string(index++) + ".txt";
        const std::string content = testBigBody(c.size);
        std::ofstream(folder / name, std::ios::binary) << content;
        const std::size_t logged = server.events(KLServerEventAccessLog).size();

        // The peer's window is small, and it reads only while the output is
        // above its bound: the file's request is taken once the output falls
        // below it, so its answer is queued behind the rest of the long one.
        // The server's send buffer is fixed too: left to itself the kernel
        // may grow it by megabytes after the peer stopped reading, and the
        // queue would drain before the swap.
        const std::size_t accepted = server.events(KLServerEventAccepted).size();
        const int fd = testConnect(port, 65536);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, accepted + 1));
        const int serverEnd = testOtherEnd(fd);
        ASSERT_GE(serverEnd, 0) << c.what;
        testShrinkSendBuffer(serverEnd, 65536);
        const std::string target =
            c.byApplication ? "/?kerboid=t&kerbocommand=file:" + (folder / name).string() : "/" + name;
        ASSERT_TRUE(testSendAll(fd, "GET /?kerboid=t&kerbocommand=big:" + std::to_string(bigSize) +
                                        " HTTP/1.1\r\nHost: x\r\n\r\nGET " + target +
                                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, logged + 1, 60s)) << c.what;
        std::shared_ptr<KLTransceiverConnection> connection =
            server.hub().findConnection(server.application().connections().back());
        ASSERT_TRUE(connection) << c.what;
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!server.waitForEvents(KLServerEventAccessLog, logged + 2, 0ms) &&
               std::chrono::steady_clock::now() < deadline) {
            if (connection->outputAboveBound())
                all += testReceiveOnce(fd, 16384, 1s);
            else
                server.waitForEvents(KLServerEventAccessLog, logged + 2, 1s);
        }
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, logged + 2, 0ms)) << c.what;
        // The file's answer went into the queue behind output (the peer has
        // not read since): its own bytes are less than what is queued.
        ASSERT_GT(connection->queuedOutputSize(), c.size + 200) << c.what;

        const fs::path path = folder / name;
        switch (c.swap) {
        case Swap::LinkToKey:
            fs::remove(path);
            fs::create_symlink("privkey.pem", path);
            break;
        case Swap::LinkOutside:
            fs::remove(path);
            fs::create_symlink(outside, path);
            break;
        case Swap::Rename:
            std::ofstream(folder / "next.tmp", std::ios::binary) << newer;
            fs::rename(folder / "next.tmp", path);
            break;
        }

        all += testReceiveUntilClosed(fd, 60s);
        testClose(fd);
        const std::size_t bigHead = all.find("\r\n\r\n");
        ASSERT_NE(bigHead, std::string::npos) << c.what;
        const std::size_t fileStart = bigHead + 4 + bigSize;
        const std::size_t fileHead = all.find("\r\n\r\n", fileStart);
        ASSERT_NE(fileHead, std::string::npos) << c.what;
        const std::string head = all.substr(fileStart, fileHead + 4 - fileStart);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(all.compare(fileHead + 4, std::string::npos, content) == 0) << c.what;
        EXPECT_EQ(all.find("BEGIN PRIVATE KEY"), std::string::npos) << c.what;
        for (const char leaked : {'K', 'O', 'N'})
            EXPECT_EQ(all.find(std::string(64, leaked)), std::string::npos) << c.what << ": " << leaked;
        fs::remove(path);
    }
    fs::remove(outside);
}
