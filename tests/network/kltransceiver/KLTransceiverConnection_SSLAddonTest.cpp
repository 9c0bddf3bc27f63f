// The TLS connection over a real loopback socket: the handshake is carried by
// reads, writes that cannot finish are repeated with the same bytes, empty
// buffers hold nothing back, and the client side checks its peer.
#include "network/kltransceiver/KLTransceiverConnection_SSLAddon.h"

#include "core/KLException.h"
#include "core/KLStringBuf.h"
#include "network/KLSocketIPvx.h"
#include "network/tls/KLTLSContext.h"
#include "network/tls/KLTLSSession.h"
#include "network/kltransceiver/KLTransceiverServerL1_SSLAddon.h"
#include "platform/KLPlatformWake.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestServer.h"
#include "support/KLTestSocketJobs.h"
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

// The connection with the end of its output within a test's reach.
struct EndableConnection : KLTransceiverConnection_SSLAddon {
    using KLTransceiverConnection_SSLAddon::endOutput;
    using KLTransceiverConnection_SSLAddon::KLTransceiverConnection_SSLAddon;
    ~EndableConnection() override { detachFromBus(); }
};

// A server-side TLS connection over a loopback pair and a client session
// on the other end.
struct ServedPair {
    ServedPair()
        : serverContext(KLTLSContext::forServer(testCertificates().certificate, testCertificates().privateKey)),
          clientContext(trustingClientContext()),
          connection(nullptr, "owner", "notify", {}, {}, serverContext.get(), pair.accepted, true),
          client(clientContext.get(), pair.client, false)
    {}

    // Runs the client's handshake against the connection, which advances
    // only through the calls the socket jobs make; the client's last status.
    KLTLSStatus shake()
    {
        KLTLSStatus status = KLTLSStatus::wantRead;
        for (int i = 0; i < 200 && status != KLTLSStatus::ok; ++i) {
            status = client.handshake();
            testWaitReadable(pair.accepted->descriptor(), 10ms);
            connection.receive(pair.accepted.get());
            if (testSendJobWrites(connection))
                connection.send(pair.accepted.get());
        }
        return status;
    }

    std::unique_ptr<KLTLSContext> serverContext;
    std::unique_ptr<KLTLSContext> clientContext;
    Loopback pair;
    EndableConnection connection;
    KLTLSSession client;
};

TEST(KLTransceiverConnection_SSLAddon, WritesThatMustWaitAreRepeatedWithTheSameBytes)
{
    std::signal(SIGPIPE, SIG_IGN);
    ServedPair served;
    Loopback& pair = served.pair;
    KLTransceiverConnection_SSLAddon& connection = served.connection;
    KLTLSSession& client = served.client;
    client.expectPeerName("localhost");

    // The server's handshake advances only through the socket jobs' calls.
    ASSERT_EQ(served.shake(), KLTLSStatus::ok);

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
        if (testSendJobWrites(connection))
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

TEST(KLTransceiverConnection_SSLAddon, BothEndsOfTheSessionAreSaid)
{
    std::signal(SIGPIPE, SIG_IGN);
    ServedPair served;
    Loopback& pair = served.pair;
    EndableConnection& connection = served.connection;
    KLTLSSession& client = served.client;
    ASSERT_EQ(served.shake(), KLTLSStatus::ok);

    // A full record of data and the peer's close notice behind it, read in
    // one receive: the data is input, and the end comes with the next call.
    const std::string data(KLTransceiverConnection_SSLAddon::tlsChunk, 'd');
    std::size_t written = 0;
    ASSERT_EQ(client.write(data.data(), data.size(), written), KLTLSStatus::ok);
    ASSERT_EQ(written, data.size());
    client.shutdown();
    long got = 0;
    for (int i = 0; i < 200 && got <= 0; ++i) {
        testWaitReadable(pair.accepted->descriptor(), 10ms);
        got = connection.receive(pair.accepted.get());
    }
    ASSERT_EQ(got, static_cast<long>(data.size()));
    EXPECT_EQ(connection.unreadInputSize(), data.size());
    EXPECT_TRUE(connection.hasBufferedInput()) << "the end must not wait for the socket";
    EXPECT_EQ(connection.receive(pair.accepted.get()), KLTransceiverConnection::receivedEndOfInput);

    // Our side ends with a close notice too, not with a bare end of the
    // socket: a record comes before the end. (The client first takes what
    // the handshake left for it.)
    char buffer[64];
    std::size_t n = 0;
    EXPECT_EQ(client.read(buffer, sizeof buffer, n), KLTLSStatus::wantRead);
    connection.endOutput(*pair.accepted);
    EXPECT_FALSE(testReceiveUntilClosed(pair.client, 5s).empty());
}

TEST(KLTransceiverConnection_SSLAddon, ClientSideVerifiesTheServer)
{
    std::signal(SIGPIPE, SIG_IGN);
    const KLTestCertificates& files = testCertificates();
    KLTestServer server;
    const unsigned port = server.startHTTPS();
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

TEST(KLTransceiverConnection_SSLAddon, AStopEndsTheClientHandshakeAtOnce)
{
    std::signal(SIGPIPE, SIG_IGN);
    // A peer that takes the connection into its backlog and never answers.
    KLSocketIPvx silent;
    unsigned port = 0;
    ASSERT_EQ(silent.listen("127.0.0.1", port, 16), 0);
    auto socket = std::make_shared<KLSocketIPvx>();
    ASSERT_EQ(socket->connect("127.0.0.1", port), 0);
    // The endpoint that connects is told to stop (the hub goes down).
    KLPlatformWake stop;
    stop.signal();
    socket->setStopDescriptor(stop.descriptor());
    auto context = trustingClientContext();
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    try {
        KLTransceiverConnection_SSLAddon connection(nullptr, "owner", "notify", {}, {}, context.get(), socket, false,
                                                    "localhost", KLTransceiverConnection::defaultTimeoutMicroseconds,
                                                    60000);
    } catch (const KLException& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "Error getting SSL_connect");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the handshake waited for its limit";
}

} // namespace
