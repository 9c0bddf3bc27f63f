// The TLS connection over a real loopback socket: the handshake is carried by
// reads, writes that cannot finish are repeated with the same bytes, empty
// buffers hold nothing back, and the client side checks its peer.
#include "network/kltransceiver/KLTransceiverConnection_SSLAddon.h"

#include "core/KLException.h"
#include "core/KLStringBuf.h"
#include "network/KLSocketIPvx.h"
#include "network/KLTLSContext.h"
#include "network/KLTLSSession.h"
#include "network/kltransceiver/KLTransceiverServerL1_SSLAddon.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// A connected pair: the accepted server socket and a raw client descriptor.
struct Loopback {
    Loopback()
    {
        unsigned port = 0;
        EXPECT_EQ(listener.listen("127.0.0.1", port, 16), 0);
        client = testConnect(port);
        testSetNonBlocking(client);
        accepted = std::make_shared<KLSocketIPvx>();
        EXPECT_GE(listener.accept(*accepted, 2000, [](KLHostInfo_t&) { return true; }), 0);
    }
    ~Loopback() { testClose(client); }

    KLSocketIPvx listener;
    std::shared_ptr<KLSocketIPvx> accepted;
    int client = -1;
};

std::unique_ptr<KLTLSContext> trustingClientContext()
{
    setenv("SSL_CERT_FILE", testCertificates().certificate.c_str(), 1);
    auto context = KLTLSContext::forClient();
    unsetenv("SSL_CERT_FILE");
    return context;
}

TEST(KLTransceiverConnection_SSLAddon, WritesThatMustWaitAreRepeatedWithTheSameBytes)
{
    std::signal(SIGPIPE, SIG_IGN);
    const KLTestCertificates& files = testCertificates();
    auto serverContext = KLTLSContext::forServer(files.certificate, files.privateKey);
    auto clientContext = trustingClientContext();
    Loopback pair;
    KLTransceiverConnection_SSLAddon connection(nullptr, "owner", "notify", {}, {}, serverContext.get(),
                                                pair.accepted, true);
    KLTLSSession client(clientContext.get(), pair.client, false);
    client.expectPeerName("localhost");

    // The server's handshake advances only through the socket jobs' calls.
    KLTLSStatus status = KLTLSStatus::wantRead;
    for (int i = 0; i < 200 && status != KLTLSStatus::ok; ++i) {
        status = client.handshake();
        testWaitReadable(pair.accepted->descriptor(), 10ms);
        connection.receive(pair.accepted.get());
        if (connection.wantsWrite())
            connection.send(pair.accepted.get());
    }
    ASSERT_EQ(status, KLTLSStatus::ok);

    // An empty buffer at the head, then far more than the socket can hold.
    std::size_t count = 0;
    connection.queueOutputBytes("", 0, count);
    const std::string content = testBigBody(4000000);
    auto buffer = std::make_unique<KLStringBuf>();
    buffer->write(content);
    connection.queueOutput(buffer);

    // A small send buffer and a peer that reads only every few rounds: the
    // TLS writes keep running out of room and must be repeated.
    testShrinkSendBuffer(pair.accepted->descriptor(), 4096);
    std::string received;
    char chunk[16384];
    for (int i = 0; i < 200000 && received.size() < content.size(); ++i) {
        if (connection.wantsWrite())
            connection.send(pair.accepted.get());
        if (i % 4 != 0)
            continue;
        std::size_t got = 0;
        while (client.read(chunk, sizeof chunk, got) == KLTLSStatus::ok)
            received.append(chunk, got);
        connection.receive(pair.accepted.get());
    }
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content);
    EXPECT_FALSE(connection.hasOutput());
}

TEST(KLTransceiverConnection_SSLAddon, ClientSideVerifiesTheServer)
{
    std::signal(SIGPIPE, SIG_IGN);
    const KLTestCertificates& files = testCertificates();
    KLTestServer server;
    const unsigned port = server.start(4, {{"cacertificate", files.certificate}, {"privatekey", files.privateKey}});
    ASSERT_NE(port, 0u);

    struct Case {
        bool trust;
        std::string host;
        bool accepted;
    } cases[] = {
        {false, "localhost", false},
        {true, "example.org", false},
        {true, "localhost", true},
    };
    for (const Case& c : cases) {
        if (c.trust)
            setenv("SSL_CERT_FILE", files.certificate.c_str(), 1);
        KLTransceiverServerL1_SSLAddon addOn;
        unsetenv("SSL_CERT_FILE");
        addOn.setPeerName(c.host);
        auto socket = std::make_shared<KLSocketIPvx>();
        ASSERT_EQ(socket->connect("127.0.0.1", port), 0);
        std::string failure;
        try {
            addOn.wrapConnection(nullptr, "owner", "notify", {}, socket);
        } catch (const KLException& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.accepted ? "" : "Error getting SSL_connect") << c.host;
    }
}

} // namespace
