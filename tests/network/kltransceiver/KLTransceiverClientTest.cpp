// The request handler's own decisions: which messages it takes, what it does
// with job messages, outgoing messages the hub cannot send, and the
// access-log printing.
#include "network/kltransceiver/KLTransceiverClient.h"

#include "core/KLCombinedTask.h"
#include "core/KLFendalScheduler2.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLAccessLog.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiverApplication.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "support/KLTestCommand.h"
#include "support/KLTestServer.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Whether a joined task still exists (a dissolved one cannot be joined).
bool taskExists(const std::string& task)
{
    KLJob probe;
    if (!globalCombinedTask.joinJoinedTask(task, probe))
        return false;
    globalCombinedTask.leaveJoinedTask(task, probe.name());
    return true;
}

// A request parsed from the text; framing, when given, receives the parser's
// result.
std::shared_ptr<KLXHeader> request(KLProtocolCode protocolCode, const std::string& text,
                                   KLParseResult* framing = nullptr)
{
    auto message = std::make_shared<KLXHeader>(KLMessageKindPost, false, protocolCode);
    message->setRole(KLMessageRoleRequest);
    std::lock_guard<std::mutex> lock(message->headerLock());
    message->body().write(text);
    const KLParseResult result = message->readHeaderBlock([](KLXHeader&) { return true; });
    if (framing != nullptr)
        *framing = result;
    return message;
}

TEST(KLTransceiverClient, DispatchByMarkRoleAndProtocol)
{
    KLTestServer server;
    KLTransceiverClient& client = server.client();
    auto header = std::make_shared<KLXServerHeader>(1, KLProtocolHTTP);
    header->setOption("tcp_port", "0");
    header->setOption("tcp_address", "127.0.0.1");
    const std::string id = client.openServer(header);
    ASSERT_EQ(client.markOf(id), KLTransceiverClient::markOpenedServer);

    const std::string command = "GET /?kerboid=t&kerbocommand=say:x HTTP/1.1\r\nHost: h\r\n\r\n";
    auto unanswerable = std::make_shared<KLXHeader>(KLMessageKindPost, false, KLProtocolHTTP);
    unanswerable->setRole(KLMessageRoleUndetermined);
    struct Case {
        std::string what, id;
        std::shared_ptr<KLXHeader> message;
        bool result, reachesApplication;
    } cases[] = {
        {"unmarked id", "unknown", request(KLProtocolHTTP, command), true, false},
        {"raw-socket request", id, request(KLProtocolSocket, command), true, false},
        {"KERBO request", id, request(KLProtocolKERBO, command), true, false},
        {"no start line", id, unanswerable, false, false},
        {"HTTP command", id, request(KLProtocolHTTP, command), true, true},
        {"HTTPS command", id, request(KLProtocolHTTPS, command), true, true},
    };
    for (const Case& c : cases) {
        const std::size_t before = server.application().tasks().size();
        EXPECT_EQ(client.deliverHeader(c.id, *c.message), c.result) << c.what;
        EXPECT_EQ(server.application().tasks().size(), before + (c.reachesApplication ? 1 : 0)) << c.what;
    }
}

TEST(KLTransceiverClient, ServersOpenedWhileRequestsArriveAreKnownAtOnce)
{
    // The receive loop of a running server asks for its mark with every
    // request while the application opens the next servers (ThreadSanitizer
    // sees the marks changed under the reader).
    KLTestServer server;
    KLTransceiverClient& client = server.client();
    const auto open = [&client] {
        auto header = std::make_shared<KLXServerHeader>(1, KLProtocolHTTP);
        header->setOption("tcp_port", "0");
        header->setOption("tcp_address", "127.0.0.1");
        return client.openServer(header);
    };
    const std::string first = open();
    ASSERT_EQ(client.markOf(first), KLTransceiverClient::markOpenedServer);
    std::atomic<bool> opened{false};
    std::atomic<int> wrong{0};
    std::latch asking(1);
    std::thread loop([&] {
        asking.count_down();
        for (int i = 0; i < 10000000 && !opened.load(); ++i)
            if (client.markOf(first) != KLTransceiverClient::markOpenedServer || client.markOf("unknown") != 0)
                ++wrong;
    });
    asking.wait();
    std::vector<std::string> more;
    for (int i = 0; i < 3; ++i)
        more.push_back(open());
    opened = true;
    loop.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string& id : more)
        EXPECT_EQ(client.markOf(id), KLTransceiverClient::markOpenedServer) << id;
}

TEST(KLTransceiverClient, JobMessagesEndOnlyTheNamedTask)
{
    KLTransceiverClient client({}, {}, nullptr);
    const std::string task = client.createJoinedTask("send_test");
    ASSERT_TRUE(taskExists(task));

    KLJobMessage other(client.name(), KLJobMessageOthersLeft, "kommt später");
    client.handleMessage(other);
    KLJobMessage wrongCode(client.name(), KLJobMessageRequestDone, "");
    wrongCode.parameters["ctask"] = task;
    client.handleMessage(wrongCode);
    EXPECT_TRUE(taskExists(task));

    KLJobMessage done(client.name(), KLJobMessageOthersLeft, "");
    done.parameters["ctask"] = task;
    EXPECT_TRUE(client.handleMessage(done));
    EXPECT_FALSE(taskExists(task));
}

TEST(KLTransceiverClient, NothingSentMeansNoIdAndNoTaskLeft)
{
    KLFendalScheduler2 scheduler;
    KLTransceiver hub(scheduler);
    auto client = std::make_shared<KLTransceiverClient>(KLServerCallback([](KLServerCallback_t&) { return true; }),
                                                        std::map<std::string, std::string>{}, nullptr);
    auto outgoing = std::make_shared<KLXHeader>(KLMessageKindGet, false, KLProtocolHTTP);
    outgoing->setRole(KLMessageRoleRequest);
    // Without a sender nothing can go out.
    EXPECT_EQ(client->sendHeader(outgoing), "");
    EXPECT_EQ(client->openServer(std::make_shared<KLXServerHeader>(1, KLProtocolHTTP)), "");

    hub.registerClient(client);
    // A request without a peer cannot be connected: the hub reports its
    // failure id, which the handler must not take for a sent message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(client->sendHeader(outgoing), "");
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outgoing->currentJoinedTask().empty());
    EXPECT_FALSE(taskExists(outgoing->currentJoinedTask()));
    hub.unregisterClient(client);
}

// An application that counts the commands it is asked and takes commands
// only when told so.
class CommandCounter : public KLTransceiverApplication {
public:
    explicit CommandCounter(bool takes) : takes_(takes) {}
    bool takesCommands() override { return takes_; }
    void handleCommand(const std::string& id, KLXHeader&, KLXResponseHeader&, const std::string& command) override
    {
        seen.push_back(id + ":" + command);
    }
    bool handleNewInstance(const std::string&, KLXHeader&, KLXResponseHeader&) override { return false; }
    bool hasPage(const std::string&, KLXHeader&) override { return false; }
    bool servePage(const std::string&, KLXResponseHeader&) override { return false; }

    std::vector<std::string> seen;

private:
    bool takes_;
};

TEST(KLTransceiverClient, BodyFieldsAreDecodedOnlyWhenACommandCanUseThem)
{
    const std::string body = "kerboid=k&kerbocommand=c&a=1";
    const std::string post = "POST /missing HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    for (bool takes : {false, true}) {
        CommandCounter application(takes);
        // No served folder: whatever is not a command gets the not-found answer.
        KLTransceiverClient client({}, {}, &application);
        KLParseResult framing = KLParseResult::More;
        auto message = request(KLProtocolHTTP, post, &framing);
        ASSERT_EQ(framing, KLParseResult::Complete);
        EXPECT_TRUE(client.handleRequest("", *message)) << takes;
        EXPECT_EQ(message->formBlocks().size(), takes ? 3u : 0u) << takes;
        EXPECT_EQ(application.seen, takes ? std::vector<std::string>{"k:c"} : std::vector<std::string>{}) << takes;
    }
}

TEST(KLTransceiverClient, LargeFormBodiesOnTheCommandPathAreDecodedWhole)
{
    KLTestServer server;
    const unsigned port = server.start(KLProtocolHTTP);
    ASSERT_NE(port, 0u);
    // 16 MiB of escapes in the command's own field: the answer is the
    // decoded text.
    const std::size_t escapes = 16 * 1024 * 1024 / 3;
    const KLTestFolder folder("kl_form");
    const std::filesystem::path file = folder / "form.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "kerboid=t&kerbocommand=say:";
        for (std::size_t i = 0; i < escapes; ++i)
            out << (i % 2 == 0 ? "%41" : "%2b");
    }
    const std::string answer = testRun("curl -s --max-time 120 --data-binary '@" + file.string() +
                                       "' http://127.0.0.1:" + std::to_string(port) + "/form")
                                   .output;
    ASSERT_EQ(answer.size(), escapes);
    EXPECT_EQ(answer.substr(0, 4), "A+A+");
    EXPECT_EQ(answer.find_first_not_of("A+"), std::string::npos);
}

TEST(KLTransceiverClient, PrintsOnlyAccessLogEvents)
{
    testing::internal::CaptureStdout();
    KLServerCallback_t line{KLServerEventAccessLog,
                            {{"logging", "127.0.0.1 - http - [T] \"GET /\" --> 404 0 \"-\" \"-\""}}};
    KLServerCallback_t opened{KLServerEventOpened, {{"ID", "x"}, {"logging", "not printed"}}};
    KLServerCallback_t empty{KLServerEventAccessLog, {}};
    printLoggingEvent(line);
    printLoggingEvent(opened);
    printLoggingEvent(empty);
    flushLogLines();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "127.0.0.1 - http - [T] \"GET /\" --> 404 0 \"-\" \"-\"\n");
}

} // namespace
