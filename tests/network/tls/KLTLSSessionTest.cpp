// One TLS session over a non-blocking socket: no step ever waits, partial
// records are "try later", peers are verified, stale errors do not leak.
#include "network/tls/KLTLSSession.h"

#include "core/KLException.h"
#include "network/tls/KLTLSContext.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestSockets.h"
#include "platform/KLPlatformStopSignal.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>

#include <sys/socket.h>

namespace {

class KLTLSSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KLPlatformStopSignal::ignoreBrokenPipe();
        const KLTestCertificates& files = testCertificates();
        serverContext = KLTLSContext::forServer(files.certificate, files.privateKey);
        testSocketPair(fds);
    }
    void TearDown() override
    {
        testClose(fds[0]);
        testClose(fds[1]);
    }

    // A client that trusts the test certificate through the default store.
    std::unique_ptr<KLTLSContext> trustingClient()
    {
        setenv("SSL_CERT_FILE", testCertificates().certificate.c_str(), 1);
        auto context = KLTLSContext::forClient();
        unsetenv("SSL_CERT_FILE");
        return context;
    }

    // Runs both handshakes step by step; the client's last status.
    static KLTLSStatus shake(KLTLSSession& server, KLTLSSession& client)
    {
        KLTLSStatus s = KLTLSStatus::wantRead, c = KLTLSStatus::wantRead;
        for (int i = 0; i < 100 && (s != KLTLSStatus::ok || c != KLTLSStatus::ok); ++i) {
            if (c != KLTLSStatus::ok)
                c = client.handshake();
            if (c == KLTLSStatus::failed)
                return c;
            if (s != KLTLSStatus::ok)
                s = server.handshake();
            if (s == KLTLSStatus::failed)
                return s;
        }
        return c;
    }

    std::unique_ptr<KLTLSContext> serverContext;
    int fds[2] = {-1, -1};
};

TEST_F(KLTLSSessionTest, HandshakeAndDataNeverBlock)
{
    auto clientContext = trustingClient();
    KLTLSSession server(serverContext.get(), fds[0], true);
    KLTLSSession client(clientContext.get(), fds[1], false);
    client.expectPeerName("localhost");

    // Nothing sent yet: the server asks to be called again when readable.
    EXPECT_EQ(server.handshake(), KLTLSStatus::wantRead);
    ASSERT_EQ(shake(server, client), KLTLSStatus::ok);

    std::size_t n = 0;
    char buffer[64];
    EXPECT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::wantRead);
    ASSERT_EQ(client.write("GET / HTTP/1.1\r\n", 16, n), KLTLSStatus::ok);
    EXPECT_EQ(n, 16u);
    ASSERT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::ok);
    EXPECT_EQ(std::string(buffer, n), "GET / HTTP/1.1\r\n");
}

TEST_F(KLTLSSessionTest, HalfARecordIsTryLaterNotAWait)
{
    // The server side reads from a second pair: the test forwards the
    // client's record bytes by hand, all but the last one.
    int relay[2];
    testSocketPair(relay);
    auto clientContext = trustingClient();
    KLTLSSession server(serverContext.get(), relay[0], true);
    KLTLSSession client(clientContext.get(), fds[1], false);
    client.expectPeerName("localhost");

    KLTLSStatus s = KLTLSStatus::wantRead, c = KLTLSStatus::wantRead;
    for (int i = 0; i < 100 && (s != KLTLSStatus::ok || c != KLTLSStatus::ok); ++i) {
        if (c != KLTLSStatus::ok)
            c = client.handshake();
        std::string up = testReceiveSome(fds[0]);
        testSendSome(relay[1], up.data(), up.size());
        if (s != KLTLSStatus::ok)
            s = server.handshake();
        std::string down = testReceiveSome(relay[1]);
        testSendSome(fds[0], down.data(), down.size());
    }
    ASSERT_EQ(s, KLTLSStatus::ok);
    ASSERT_EQ(c, KLTLSStatus::ok);

    std::size_t n = 0;
    ASSERT_EQ(client.write("hello", 5, n), KLTLSStatus::ok);
    std::string record = testReceiveSome(fds[0]);
    ASSERT_GT(record.size(), 5u);
    testSendSome(relay[1], record.data(), record.size() - 1);
    char buffer[64];
    EXPECT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::wantRead);
    // Raw bytes of an unfinished record are nothing to read yet: a receive
    // loop that took them for input would read again and again.
    EXPECT_FALSE(server.hasPending());
    testSendSome(relay[1], record.data() + record.size() - 1, 1);
    ASSERT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::ok);
    EXPECT_EQ(std::string(buffer, n), "hello");
    testClose(relay[0]);
    testClose(relay[1]);
}

TEST_F(KLTLSSessionTest, AHeaderReadBeforeTheSessionIsTakenFirstThenTheSocket)
{
    auto clientContext = trustingClient();
    KLTLSSession client(clientContext.get(), fds[1], false);
    client.expectPeerName("localhost");
    ASSERT_EQ(client.handshake(), KLTLSStatus::wantRead);

    // The header of the client's first record is taken from the socket
    // before the server's session exists; the rest of the record stays.
    std::string header(KLTLSSession::recordHeaderSize, '\0');
    ASSERT_EQ(::recv(fds[0], header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    ASSERT_EQ(KLTLSSession::judgeRecordStart(header), KLTLSRecordStart::handshake);
    KLTLSSession server(serverContext.get(), fds[0], true, header);
    ASSERT_EQ(shake(server, client), KLTLSStatus::ok);

    // Data both ways over the socket alone.
    std::size_t n = 0;
    char buffer[64];
    ASSERT_EQ(client.write("GET / HTTP/1.1\r\n", 16, n), KLTLSStatus::ok);
    ASSERT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::ok);
    EXPECT_EQ(std::string(buffer, n), "GET / HTTP/1.1\r\n");
    ASSERT_EQ(server.write("HTTP/1.1 200 OK\r\n", 17, n), KLTLSStatus::ok);
    ASSERT_EQ(client.read(buffer, sizeof buffer, n), KLTLSStatus::ok);
    EXPECT_EQ(std::string(buffer, n), "HTTP/1.1 200 OK\r\n");
}

TEST(KLTLSSession_RecordStart, FirstBytesAreJudgedAsSoonAsTheyTell)
{
    const struct {
        std::string bytes;
        KLTLSRecordStart expected;
    } cases[] = {
        {"", KLTLSRecordStart::incomplete},
        {"\x16", KLTLSRecordStart::incomplete},
        {"\x16\x03", KLTLSRecordStart::incomplete},
        {std::string("\x16\x03\x01\x02", 4), KLTLSRecordStart::incomplete},
        {std::string("\x16\x03\x01\x02\x00", 5), KLTLSRecordStart::handshake},
        {std::string("\x16\x03\x03\x00\x01", 5), KLTLSRecordStart::handshake},
        {std::string("\x16\x03\x01\x48\x00", 5), KLTLSRecordStart::handshake},
        // A plain request, a record of another type, another version.
        {"G", KLTLSRecordStart::notTLS},
        {"GET / HTTP/1.1\r\n", KLTLSRecordStart::notTLS},
        {std::string("\x17\x03\x03\x00\x10", 5), KLTLSRecordStart::notTLS},
        {std::string("\x80\x2e\x01", 3), KLTLSRecordStart::notTLS},
        {std::string("\x16\x02", 2), KLTLSRecordStart::notTLS},
        // An empty record, one longer than any record may be.
        {std::string("\x16\x03\x01\x00\x00", 5), KLTLSRecordStart::notTLS},
        {std::string("\x16\x03\x01\x48\x01", 5), KLTLSRecordStart::notTLS},
        {std::string("\x16\x03\x01\xff\xff", 5), KLTLSRecordStart::notTLS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KLTLSSession::judgeRecordStart(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST_F(KLTLSSessionTest, StaleErrorOfAnotherConnectionDoesNotFailThisOne)
{
    auto clientContext = trustingClient();
    KLTLSSession server(serverContext.get(), fds[0], true);
    KLTLSSession client(clientContext.get(), fds[1], false);
    ASSERT_EQ(shake(server, client), KLTLSStatus::ok);

    // Leave a failure in this thread's error queue, as a connection served
    // before by the same socket job would.
    SSL_CTX* scratch = SSL_CTX_new(TLS_method());
    SSL_CTX_use_certificate_file(scratch, "/nonexistent/cert.pem", SSL_FILETYPE_PEM);
    SSL_CTX_free(scratch);
    ASSERT_NE(ERR_peek_error(), 0u);

    std::size_t n = 0;
    char buffer[16];
    EXPECT_EQ(server.read(buffer, sizeof buffer, n), KLTLSStatus::wantRead);
}

TEST_F(KLTLSSessionTest, VanishedPeerAndZeroByteWrites)
{
    auto clientContext = trustingClient();
    KLTLSSession server(serverContext.get(), fds[0], true);
    KLTLSSession client(clientContext.get(), fds[1], false);
    ASSERT_EQ(shake(server, client), KLTLSStatus::ok);

    std::size_t n = 7;
    EXPECT_EQ(client.write("", 0, n), KLTLSStatus::ok);
    EXPECT_EQ(n, 0u);

    // A peer that goes away without a close notice ends the session too.
    char buffer[16];
    testClose(fds[1]);
    fds[1] = -1;
    const KLTLSStatus status = server.read(buffer, sizeof buffer, n);
    EXPECT_TRUE(status == KLTLSStatus::closed || status == KLTLSStatus::failed);
}

TEST_F(KLTLSSessionTest, ClientRefusesAnUntrustedOrMisnamedServer)
{
    {
        // Default trust store only: the self-signed certificate is unknown.
        auto clientContext = KLTLSContext::forClient();
        KLTLSSession server(serverContext.get(), fds[0], true);
        KLTLSSession client(clientContext.get(), fds[1], false);
        client.expectPeerName("localhost");
        EXPECT_EQ(shake(server, client), KLTLSStatus::failed);
    }
    testClose(fds[0]);
    testClose(fds[1]);
    testSocketPair(fds);
    {
        // Trusted, but issued for another name.
        auto clientContext = trustingClient();
        KLTLSSession server(serverContext.get(), fds[0], true);
        KLTLSSession client(clientContext.get(), fds[1], false);
        client.expectPeerName("example.org");
        EXPECT_EQ(shake(server, client), KLTLSStatus::failed);
    }
}

TEST(KLTLSSession_Construction, NoContextIsAnError)
{
    try {
        KLTLSSession session(nullptr, -1, true);
        FAIL();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "Error getting SSL context");
    }
}

} // namespace
