// The HTTPS server end to end: curl -k, openssl s_client and raw peers that
// stall their handshake on loopback.
#include "network/kltransceiver/KLTransceiverServerL1HTTPS.h"

#include "core/KLException.h"
#include "network/tls/KLTLSContext.h"
#include "network/tls/KLTLSSession.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestCommand.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

class KLTransceiverServerL1HTTPSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        port = server.startHTTPS();
        ASSERT_NE(port, 0u);
        base = "https://127.0.0.1:" + std::to_string(port);
    }

    std::string curl(const std::string& arguments) { return testRun("curl -s -k --max-time 10 " + arguments).output; }

    KLTestServer server;
    unsigned port = 0;
    std::string base;
};

TEST_F(KLTransceiverServerL1HTTPSTest, CurlAndOpensslClientsGetAnswers)
{
    EXPECT_EQ(curl("'" + base + "/a?kerboid=t&kerbocommand=say:one' '" + base + "/b?kerboid=t&kerbocommand=say:two'"),
              "onetwo");
    // A body of exactly one full TLS record, and an answer of many records.
    const std::string field = "kerboid=t&kerbocommand=say:" + std::string(16384 - 27, 'x');
    EXPECT_EQ(curl("--data-binary '" + field + "' " + base + "/form").size(), 16384u - 27);
    EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=big:1000000'"), testBigBody(1000000));

    const std::string transcript = testRun("printf 'GET /?kerboid=t&kerbocommand=say:viaopenssl HTTP/1.1\\r\\nHost: "
                                           "h\\r\\nConnection: close\\r\\n\\r\\n' | "
                                           "timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                                           std::to_string(port) + " 2>/dev/null")
                                       .output;
    EXPECT_EQ(transcript.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << transcript;
    EXPECT_NE(transcript.find("viaopenssl"), std::string::npos);

    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 5));
    EXPECT_EQ(server.logLines().front().find("127.0.0.1 - https - ["), 0u);
}

TEST_F(KLTransceiverServerL1HTTPSTest, RequestsAreAnsweredOnTheReceiveLoopThatReadThem)
{
    const std::string transcript =
        testRun("printf 'GET /?kerboid=t&kerbocommand=say:one HTTP/1.1\\r\\nHost: h\\r\\n\\r\\n"
                "GET /?kerboid=t&kerbocommand=say:two HTTP/1.1\\r\\nHost: h\\r\\n\\r\\n"
                "GET /?kerboid=t&kerbocommand=say:three HTTP/1.1\\r\\nHost: h\\r\\nConnection: close\\r\\n\\r\\n' | "
                "timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                std::to_string(port) + " 2>/dev/null")
            .output;
    EXPECT_NE(transcript.find("three"), std::string::npos) << transcript;
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccessLog, 3));
    // The thread that ran the commands (the connection's receive loop) also
    // made and wrote every answer.
    const auto ran = server.application().threadsByConnection();
    ASSERT_EQ(ran.size(), 1u);
    std::set<std::thread::id> threads = ran.begin()->second;
    for (const std::thread::id& writer : server.logThreads())
        threads.insert(writer);
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(KLTransceiverServerL1HTTPSTest, StalledHandshakesDelayNobody)
{
    // One peer connects and says nothing; another sends three bytes of a
    // TLS record header and stops.
    const int silent = testConnect(port);
    const int half = testConnect(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    ASSERT_TRUE(testSendAll(half, std::string("\x16\x03\x01", 3)));
    ASSERT_TRUE(server.waitForEvents(KLServerEventAccepted, 2));

    EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=say:through'"), "through");
    testClose(silent);
    testClose(half);
}

TEST_F(KLTransceiverServerL1HTTPSTest, APlainTextPeerIsDroppedWithoutHarm)
{
    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    testSendAll(fd, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string answer = testReceiveUntilClosed(fd, 5s);
    testClose(fd);
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos);
    EXPECT_EQ(curl("'" + base + "/?kerboid=t&kerbocommand=say:fine'"), "fine");
}

TEST_F(KLTransceiverServerL1HTTPSTest, AHalfClosedPeerIsAnsweredAndTheAnswerEndsWithACloseNotice)
{
    // The client sends its request, then ends its socket's sending side
    // without a close notice, as plain HTTP clients may.
    setenv("SSL_CERT_FILE", testCertificates().certificate.c_str(), 1);
    auto context = KLTLSContext::forClient();
    unsetenv("SSL_CERT_FILE");
    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    {
        KLTLSSession client(context.get(), fd, false);
        ASSERT_EQ(client.handshake(), KLTLSStatus::ok);
        const std::string request =
            "GET /?kerboid=t&kerbocommand=say:halfclosed HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        std::size_t written = 0;
        ASSERT_EQ(client.write(request.data(), request.size(), written), KLTLSStatus::ok);
        ASSERT_EQ(written, request.size());
        testShutdownWrite(fd);

        std::string answer;
        char buffer[4096];
        KLTLSStatus status = KLTLSStatus::ok;
        for (int i = 0; i < 100 && status == KLTLSStatus::ok; ++i) {
            std::size_t got = 0;
            status = client.read(buffer, sizeof buffer, got);
            answer.append(buffer, got);
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("halfclosed"), std::string::npos) << answer;
        // The server said its end (a bare end of the socket fails the read).
        EXPECT_EQ(status, KLTLSStatus::closed);
    }
    testClose(fd);
    EXPECT_TRUE(server.waitForEvents(KLServerEventAccessLog, 1));
}

TEST(KLTransceiverServerL1HTTPS_Deadline, AHandshakeMustFinishWithinItsDeadline)
{
    std::signal(SIGPIPE, SIG_IGN);
    KLHttpLimits limits;
    // Both reached by moving the clock; the inactivity timeout never is.
    limits.tlsHandshakeDeadlineMicroseconds = 30000000;
    limits.connectionTimeoutMicroseconds = 3600000000;
    // The first request's own deadline (from the accept) is not looked at.
    limits.headerDeadlineMicroseconds = 3600000000;
    limits.housekeepingPeriodMilliseconds = 20;
    KLTestServer server(limits);
    const KLTestCertificates& files = testCertificates();
    const unsigned port = server.startHTTPS();
    ASSERT_NE(port, 0u);

    // A finished handshake ends the deadline: the session waits for its
    // first request longer than that.
    setenv("SSL_CERT_FILE", files.certificate.c_str(), 1);
    auto context = KLTLSContext::forClient();
    unsetenv("SSL_CERT_FILE");
    const int fd = testConnect(port);
    ASSERT_GE(fd, 0);
    auto client = std::make_unique<KLTLSSession>(context.get(), fd, false);
    ASSERT_EQ(client->handshake(), KLTLSStatus::ok);

    // A record header, then one byte of a hello at a time, each moving the
    // clock 5 s: never a complete handshake, and closed at the deadline.
    const int slow = testConnect(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(testSendAll(slow, std::string("\x16\x03\x01\x02\x00", 5)));
    EXPECT_TRUE(testTrickleUntilClosed(slow, std::string(1, '\x01'), 50ms, 20s, 5s));
    testClose(slow);

    // The housekeeping that closed the slow peer found the session as old,
    // and left it open.
    const std::string request =
        "GET /?kerboid=t&kerbocommand=say:late HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::size_t written = 0;
    ASSERT_EQ(client->write(request.data(), request.size(), written), KLTLSStatus::ok);
    std::string answer;
    char buffer[4096];
    KLTLSStatus status = KLTLSStatus::ok;
    for (int i = 0; i < 100 && status == KLTLSStatus::ok; ++i) {
        std::size_t got = 0;
        status = client->read(buffer, sizeof buffer, got);
        answer.append(buffer, got);
    }
    EXPECT_NE(answer.find("late"), std::string::npos) << answer;
    client.reset();
    testClose(fd);
}

TEST(KLTransceiverServerL1HTTPS_SetUp, EachSetUpFailureKeepsItsCode)
{
    const KLTestCertificates& files = testCertificates();
    const struct {
        std::string certificate;
        std::string key;
        int code;
    } cases[] = {
        {files.certificate, "", 952},
        {"", files.privateKey, 952},
        {files.certificate, files.folder + "/nokey.pem", 963},
        {files.folder + "/nocert.pem", files.privateKey, 963},
    };
    for (const auto& c : cases) {
        KLXServerHeader header(1, KLProtocolHTTPS);
        header.setOption("cacertificate", c.certificate);
        header.setOption("privatekey", c.key);
        int code = 0;
        try {
            KLTransceiverServerL1HTTPS server(nullptr, &header, nullptr, "owner", "id", "notify", {}, "HTTPS");
        } catch (const KLException_SSL& failure) {
            code = failure.code();
        }
        EXPECT_EQ(code, c.code) << c.certificate << " / " << c.key;
    }
}

TEST(KLTransceiverServerL1HTTPS_SetUp, MissingKeyFilesStopOnlyTheHttpsServer)
{
    std::signal(SIGPIPE, SIG_IGN);
    KLTestServer server;
    const unsigned httpPort = server.start(KLProtocolHTTP);
    ASSERT_NE(httpPort, 0u);

    const KLTestCertificates& files = testCertificates();
    auto header = std::make_shared<KLXServerHeader>(1, KLProtocolHTTPS);
    header->setOption("tcp_port", "0");
    header->setOption("tcp_address", "127.0.0.1");
    header->setOption("cacertificate", files.certificate);
    header->setOption("privatekey", files.folder + "/nokey.pem");
    testing::internal::CaptureStderr();
    server.client().openServer(header);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "(SSL) problem with SSL key pair (certificate file \"" + files.certificate +
                       "\", private key file \"" + files.folder + "/nokey.pem\"); the HTTPS server is not started\n");
    EXPECT_EQ(header->server(), nullptr);
    EXPECT_EQ(testRun("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(httpPort) +
                      "/?kerboid=t&kerbocommand=say:still'")
                  .output,
              "still");
}

// The suite openssl s_client settles on when it offers the given ones on
// TLS 1.2 (or the protocol given), "(NONE)" when the handshake fails.
std::string negotiatedSuite(unsigned port, const std::string& options)
{
    const std::string transcript = testRun("timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                           " " + options + " </dev/null 2>/dev/null")
                                       .output;
    const std::string marker = "Cipher is ";
    const std::size_t at = transcript.find(marker);
    if (at == std::string::npos)
        return "(NONE)";
    const std::size_t start = at + marker.size();
    return transcript.substr(start, transcript.find('\n', start) - start);
}

TEST(KLTransceiverServerL1HTTPS_Suites, Tls12OffersOnlyEphemeralAeadSuitesInTheServersOrder)
{
    std::signal(SIGPIPE, SIG_IGN);
    // An RSA key: with it a server could also offer static-RSA suites.
    const KLTestKeyPair& rsa = testRsaCertificate();
    KLTestServer server;
    const unsigned port =
        server.start(KLProtocolHTTPS, {{"cacertificate", rsa.certificate}, {"privatekey", rsa.privateKey}});
    ASSERT_NE(port, 0u);
    const struct {
        const char* what;
        std::string options;
        std::string suite;
    } cases[] = {
        {"static RSA only", "-tls1_2 -cipher AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256:AES128-GCM-SHA256",
         "(NONE)"},
        {"CBC only",
         "-tls1_2 -cipher "
         "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384",
         "(NONE)"},
        {"ECDHE with AES-GCM", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"ChaCha20 first", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256",
         "ECDHE-RSA-CHACHA20-POLY1305"},
        {"ChaCha20 last", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305",
         "ECDHE-RSA-CHACHA20-POLY1305"},
        {"weakest first",
         "-tls1_2 -cipher AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384",
         "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS 1.3 as the library offers it", "-tls1_3", "TLS_AES_256_GCM_SHA384"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(negotiatedSuite(port, c.options), c.suite) << c.what;

    // An EC key takes the ECDSA suites of the same kind.
    const unsigned ecPort = server.startHTTPS();
    ASSERT_NE(ecPort, 0u);
    EXPECT_EQ(negotiatedSuite(ecPort, "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-SHA"),
              "ECDHE-ECDSA-AES128-GCM-SHA256");
}

} // namespace
