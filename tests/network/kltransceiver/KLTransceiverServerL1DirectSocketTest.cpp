// The raw-socket server: no parsing, body bytes out as they are,
// KLServerEventBytesQueued.
#include "network/kltransceiver/KLTransceiverServerL1DirectSocket.h"

#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"
#include "platform/KLPlatformStopSignal.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Answers every raw message with its own bytes behind "echo:".
class EchoClient : public KLTransceiverClient {
public:
    using KLTransceiverClient::KLTransceiverClient;
    ~EchoClient() override { detachFromBus(); }
    bool deliverHeader(const std::string& id, KLXHeader& message) override
    {
        if (markOf(id) == 0 || message.protocolCode() != KLProtocolSocket)
            return KLTransceiverClient::deliverHeader(id, message);
        auto answer = message.createResponse();
        std::string bytes;
        message.body().appendUnread(bytes, 0, message.body().unreadSize());
        if (!bytes.empty())
            answer->body().write("echo:" + bytes);
        handOver(message, answer);
        return true;
    }
};

TEST(KLTransceiverServerL1DirectSocket, RawBytesComeBackAsTheyAreWithEvent6)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    KLTestServer server;
    server.useClient([](const KLServerCallback& callback, const std::map<std::string, std::string>& settings,
                        KLTransceiverApplication* application) {
        return std::make_shared<EchoClient>(callback, settings, application);
    });
    const unsigned port = server.start(KLProtocolSocket);
    ASSERT_NE(port, 0u);
    EXPECT_EQ(server.events(KLServerEventListening).front().values.at("protocolstring"), "socket");

    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    const std::string raw("not HTTP at all\r\n\x01\x02", 19);
    testSendAll(fd, raw);
    EXPECT_EQ(testReceiveUntil(fd, raw, 5s), "echo:" + raw);
    testClose(fd);

    ASSERT_TRUE(server.waitForEvents(KLServerEventBytesQueued, 1));
    const auto event = server.events(KLServerEventBytesQueued).front();
    EXPECT_EQ(event.values.at("bytes"), std::to_string(5 + raw.size()));
    EXPECT_EQ(event.values.at("status_code"), "500");
    EXPECT_NE(event.values.at("time_used").find('.'), std::string::npos);
    EXPECT_FALSE(event.values.at("ID").empty());
    EXPECT_TRUE(server.events(KLServerEventAccessLog).empty());
}

} // namespace
