// The KERBO server: HTTP framing, KLProtocolKERBO, a bare 404 for every
// request, the scheme "kerbo" in the access log.
#include "network/kltransceiver/KLTransceiverServerL1KERBO.h"

#include "support/KLTestHttpHead.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"
#include "platform/KLPlatformStopSignal.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(KLTransceiverServerL1KERBO, EveryRequestGetsABare404EvenWhenOpenedAsKerbos)
{
    // Called before any socket is written in either round, so the setup holds for both protocol
    // codes.
    KLPlatformStopSignal::ignoreBrokenPipe();
    // Both codes go through the same checks; only the protocol string reported on listening
    // differs, while the access log line starts with "kerbo" in both rounds.
    for (const KLProtocolCode code : {KLProtocolKERBO, KLProtocolKERBOS}) {
        KLTestServer server;
        const unsigned port = server.start(code);
        ASSERT_NE(port, 0u);
        EXPECT_EQ(server.events(KLServerEventListening).front().values.at("protocolstring"),
                  code == KLProtocolKERBO ? "kerbo" : "kerbos");
        const int fd = testConnect(port);
        ASSERT_GE(fd, 0);
        // The application's command never sees a KERBO request.
        testSendAll(fd, "GET /?kerboid=t&kerbocommand=say:no KERBO/1.0\r\nConnection: close\r\n\r\n");
        const std::string answer = testReceiveUntilClosed(fd, 5s);
        testClose(fd);
        // The answer, compared after testMaskDates, must be just the 404 status line, an empty
        // body and a close, as the request asked for.
        EXPECT_EQ(testMaskDates(answer),
                  testAnswerStart("HTTP/1.1 404 Not Found") + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        // No task reaches the application, so the kerbocommand in the query is never run.
        EXPECT_TRUE(server.application().tasks().empty());
        // The access log line may come after the answer, so it is waited for before logLines is
        // read.
        ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));
        EXPECT_EQ(server.logLines().front().find("127.0.0.1 - kerbo - ["), 0u) << server.logLines().front();
    }
}

} // namespace
