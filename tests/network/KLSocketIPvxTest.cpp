// KLSocketIPvx on real loopback sockets: listening at the configured address,
// accepting with a filter, connecting, sending and receiving.
#include "network/KLSocketIPvx.h"

#include "core/KLGlobals.h"
#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace P = klplatform;

namespace {

// accept hands each peer's host info to a filter that decides whether to keep it. This filter
// keeps every peer.
const KLAcceptFilter acceptAll = [](KLHostInfo_t&) { return true; };

// Receives until count bytes arrived or the peer closed (bounded by waits).
std::string receiveAll(KLSocketIPvx& socket, std::size_t count)
{
    std::string got;
    char buffer[4096];
    // Each round waits up to 5 s for input. If nothing arrives, the loop ends with what it has, so
    // a silent peer cannot hang a test.
    while (got.size() < count) {
        if (!P::waitReadable(socket.mainSocket(), 5000))
            break;
        std::size_t n = 0;
        socket.Receive(buffer, sizeof buffer, n);
        // Zero bytes with state Nothing means nothing was pending, so the loop waits again. Zero
        // bytes with any other state means the connection ended or failed, so it stops.
        if (n == 0 && socket.lastReceiveState() != KLSocketIPvx::ReceiveState::Nothing)
            break;
        got.append(buffer, n);
    }
    return got;
}

struct Listening;
void resetAfterAccept(Listening& listening, KLSocketIPvx& accepted);

// Listening starts with port 0, and listen writes back the port it bound, as the first test
// checks. Later connects use that port.
struct Listening {
    KLSocketIPvx socket;
    unsigned port = 0;
    explicit Listening(const std::string& address) { EXPECT_EQ(0, socket.listen(address, port, 16)); }
};

// Connects a raw client, accepts it and resets the connection from the client.
void resetAfterAccept(Listening& listening, KLSocketIPvx& accepted)
{
    std::vector<P::Address> targets;
    std::string error;
    ASSERT_EQ(0, P::resolve("127.0.0.1", std::to_string(listening.port), false, targets, error));
    int connectError = 0;
    int client = P::connectTo(targets.at(0), 5000, connectError);
    ASSERT_GE(client, 0);
    ASSERT_GE(listening.socket.accept(accepted, 5000, acceptAll), 0);
    // Reset-on-close before the close makes the accepted side see a reset rather than an orderly
    // end of input.
    P::setResetOnClose(client);
    P::closeDescriptor(client);
}

} // namespace

// Port 0 lets the system choose a free port. listen writes it back, reports it as boundPort, and
// logs it on channel 1, which points at a string stream here.
TEST(KLSocketIPvx, PortZeroIsWrittenBackLoggedAndOnlyOnePortListens)
{
    std::ostringstream log;
    globalLogger.setChannel(1, log);
    KLSocketIPvx listener;
    unsigned port = 0;
    ASSERT_EQ(0, listener.listen("", port, 16));
    // Channel 1 goes back to channel 0 right after listen, so later log lines no longer land in
    // the local stream.
    globalLogger.setChannel(1, globalLogger.channel(0));
    EXPECT_GT(port, 0u);
    EXPECT_EQ(static_cast<int>(port), listener.boundPort());
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ("bound at port number " + std::to_string(port) + "\n", log.str());
    // Every socket held listens at the one reported port.
    for (int fd : {listener.mainSocket(), listener.ipv4Socket()}) {
        if (fd >= 0) {
            EXPECT_EQ(static_cast<int>(port), P::localPort(fd));
        }
    }
}

// A specific address binds only that host, so at most one of the two sockets is open. Only ::1 may
// fail to listen, on a host without IPv6.
TEST(KLSocketIPvx, ListensOnlyAtTheConfiguredAddress)
{
    struct Case {
        std::string address;
        std::string boundHost;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}}) {
        KLSocketIPvx listener;
        unsigned port = 0;
        if (listener.listen(c.address, port, 16) != 0) {
            EXPECT_EQ("::1", c.address) << "only a host without IPv6 may refuse";
            continue;
        }
        EXPECT_EQ(c.boundHost, P::localHost(listener.descriptor())) << c.address;
        EXPECT_TRUE(listener.mainSocket() < 0 || listener.ipv4Socket() < 0) << c.address;
    }
}

// On "::" an IPv4 peer arrives through the dual-stack socket, so its host reads as the IPv4-mapped
// ::ffff:127.0.0.1.
TEST(KLSocketIPvx, AcceptsPeersOfBothFamiliesThroughTheDualStackSocket)
{
    KLSocketIPvx listener;
    unsigned port = 0;
    if (listener.listen("::", port, 16) != 0)
        GTEST_SKIP() << "no IPv6 on this host";
    struct Case {
        std::string connectTo;
        std::string peerHost;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", "::ffff:127.0.0.1"}, {"::1", "::1"}}) {
        KLSocketIPvx client;
        ASSERT_EQ(0, client.connect(c.connectTo, port));
        KLSocketIPvx accepted;
        ASSERT_GE(listener.accept(accepted, 5000, acceptAll), 0) << c.connectTo;
        EXPECT_EQ(c.peerHost, accepted.peerHost());
        EXPECT_FALSE(accepted.peerPort().empty());
        EXPECT_TRUE(accepted.isAccepted());
    }
}

// The second listen on a taken port returns 1. It prints one line naming the address, the port and
// the system's reason text, and the socket is left not listening.
TEST(KLSocketIPvx, APortThatIsTakenFailsNamingTheAddressThePortAndTheReason)
{
    Listening first("127.0.0.1");
    KLSocketIPvx second;
    unsigned port = first.port;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, second.listen("127.0.0.1", port, 16));
    EXPECT_EQ("Could not bind 127.0.0.1:" + std::to_string(port) + " (Address already in use)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(second.isListening());

    KLSocketIPvx unresolvable;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, unresolvable.listen("no such host", port, 16));
    const std::string message = testing::internal::GetCapturedStderr();
    // The reason is the resolver's own text, which depends on the machine.
    const std::string head = "Could not resolve no such host:" + std::to_string(port) + " (";
    // rfind with start position 0 can only match at the front, so comparing to 0 is a starts-with
    // test.
    EXPECT_EQ(0u, message.rfind(head, 0)) << message;
    EXPECT_GT(message.size(), head.size() + 2) << message;
    EXPECT_EQ(message.substr(message.size() - 2), ")\n") << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

// Three cases give -1. The first is a socket that is not listening. The second is a 10 ms wait
// with no peer. The third is a peer the filter refuses; the filter still sees its host, the target
// gets no socket, and the client reads end of input.
TEST(KLSocketIPvx, AcceptWithoutAPeerOrWithARefusingFilterGivesNoSocket)
{
    KLSocketIPvx notListening;
    KLSocketIPvx target;
    EXPECT_EQ(-1, notListening.accept(target, 5000, acceptAll));

    Listening listening("127.0.0.1");
    EXPECT_EQ(-1, listening.socket.accept(target, 10, acceptAll));

    KLSocketIPvx client;
    ASSERT_EQ(0, client.connect("127.0.0.1", listening.port));
    std::string seenHost;
    KLAcceptFilter refuse = [&](KLHostInfo_t& peer) {
        seenHost = peer.host;
        return false;
    };
    EXPECT_EQ(-1, listening.socket.accept(target, 5000, refuse));
    EXPECT_EQ("127.0.0.1", seenHost);
    EXPECT_EQ(-1, target.mainSocket());
    // The refused peer sees its connection end.
    EXPECT_EQ("", receiveAll(client, 1));
    EXPECT_TRUE(client.isClosed());
}

// Three peers queue before any accept, and each accept takes one. The fourth accept starts with an
// empty backlog and must wait for the late peer.
TEST(KLSocketIPvx, AfterTakingAPeerTheNextAcceptStillWaitsForOne)
{
    Listening listening("127.0.0.1");
    // Peers already queued are taken one after the other.
    std::vector<std::unique_ptr<KLSocketIPvx>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<KLSocketIPvx>());
        ASSERT_EQ(0, clients.back()->connect("127.0.0.1", listening.port));
    }
    std::vector<std::unique_ptr<KLSocketIPvx>> accepted;
    for (int i = 0; i < 3; ++i) {
        accepted.push_back(std::make_unique<KLSocketIPvx>());
        ASSERT_GE(listening.socket.accept(*accepted.back(), 5000, acceptAll), 0);
    }
    // The backlog is empty now: the next accept waits for a peer that comes
    // while it runs instead of giving up at once.
    KLSocketIPvx late;
    // The thread may connect before or after accept starts waiting, and both orders must succeed
    // within 5 s. join comes before late is used again.
    std::thread connecting([&] { EXPECT_EQ(0, late.connect("127.0.0.1", listening.port)); });
    KLSocketIPvx target;
    const int fd = listening.socket.accept(target, 5000, acceptAll);
    connecting.join();
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    late.send("x", 1, sent);
    // Receiving the byte sent by late shows that target is the late peer's connection.
    EXPECT_EQ("x", receiveAll(target, 1));
}

// The quitter is destroyed with reset-on-close set, so it may be gone before accept or be accepted
// dead. Up to four accepts of 2 s each must reach the live client.
TEST(KLSocketIPvx, APeerThatResetsBeforeAcceptDoesNotHoldTheNextAccept)
{
    Listening listening("127.0.0.1");
    {
        KLSocketIPvx quitter;
        ASSERT_EQ(0, quitter.connect("127.0.0.1", listening.port));
        P::setResetOnClose(quitter.mainSocket());
    }
    KLSocketIPvx client;
    ASSERT_EQ(0, client.connect("127.0.0.1", listening.port));
    // Each accept returns within its wait: the reset peer either is accepted
    // (and is dead) or is gone; the live one follows.
    int live = -1;
    for (int attempt = 0; attempt < 4 && live < 0; ++attempt) {
        KLSocketIPvx target;
        if (listening.socket.accept(target, 2000, acceptAll) < 0)
            continue;
        std::size_t sent = 0;
        client.send("x", 1, sent);
        // A dead target reads nothing. The "x" already sent then stays queued for the live
        // connection, so a later attempt still finds it.
        if (receiveAll(target, 1).find('x') != std::string::npos)
            live = attempt;
    }
    EXPECT_GE(live, 0);
}

TEST(KLSocketIPvx, SendAndReceiveReportCountsAndTheEndOfInput)
{
    Listening listening("127.0.0.1");
    KLSocketIPvx client;
    ASSERT_EQ(0, client.connect("127.0.0.1", listening.port));
    EXPECT_FALSE(client.isClosed());
    KLSocketIPvx accepted;
    ASSERT_GE(listening.socket.accept(accepted, 5000, acceptAll), 0);

    std::size_t sent = 0;
    EXPECT_EQ(0, client.send("hello", 5, sent));
    EXPECT_EQ(5u, sent);
    EXPECT_EQ("hello", receiveAll(accepted, 5));

    char buffer[8];
    // Starting at 9 shows that Receive writes 0 when nothing is pending, rather than leaving the
    // count alone.
    std::size_t received = 9;
    accepted.Receive(buffer, sizeof buffer, received);
    EXPECT_EQ(0u, received);
    EXPECT_EQ(KLSocketIPvx::ReceiveState::Nothing, accepted.lastReceiveState());
    EXPECT_FALSE(accepted.isClosed());

    // Shutting the client's write side gives the accepted socket end of input, which marks it
    // Closed.
    client.shutdownWrite();
    EXPECT_EQ("", receiveAll(accepted, 1));
    EXPECT_TRUE(accepted.isClosed());
    EXPECT_EQ(KLSocketIPvx::ReceiveState::Closed, accepted.lastReceiveState());

    // A socket with no descriptor refuses to send: it returns 3, writes "no socket" to stderr and
    // reports 0 bytes sent.
    KLSocketIPvx empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(3, empty.send("abc", 3, sent));
    EXPECT_EQ("no socket\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, sent);
}

TEST(KLSocketIPvx, SendToAPeerThatResetFailsWithoutEndingTheProcess)
{
    Listening listening("127.0.0.1");
    KLSocketIPvx accepted;
    resetAfterAccept(listening, accepted);
    // Once the reset has arrived, Receive reports Failed with zero bytes and an error line naming
    // the errno.
    ASSERT_TRUE(P::waitReadable(accepted.mainSocket(), 5000));
    testing::internal::CaptureStderr();
    char buffer[8];
    std::size_t received = 0;
    accepted.Receive(buffer, sizeof buffer, received);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, received);
    EXPECT_EQ(KLSocketIPvx::ReceiveState::Failed, accepted.lastReceiveState());
    EXPECT_EQ(0u, err.rfind("KLSocketIPvx::Receive(): error in read (errno=", 0)) << err;

    // The last of four 64 KiB sends must return 3, report zero bytes sent and set lastSendFailed.
    // sent starts at 1 to show it is overwritten. The test only passes if the process survives
    // writing to the reset peer.
    std::string block(65536, 'x');
    std::size_t sent = 1;
    int result = 0;
    for (int i = 0; i < 4; ++i)
        result = accepted.send(block.data(), block.size(), sent);
    EXPECT_EQ(3, result);
    EXPECT_EQ(0u, sent);
    EXPECT_TRUE(accepted.lastSendFailed());
}

TEST(KLSocketIPvx, ConnectToAClosedPortFailsAndHoldsNoSocket)
{
    // The listener is closed when its scope ends, so the port it held has nobody listening.
    unsigned port = 0;
    {
        Listening gone("127.0.0.1");
        port = gone.port;
    }
    KLSocketIPvx client;
    testing::internal::CaptureStderr();
    // A refused connect returns 2, prints the fd as -1 and leaves the socket without a descriptor.
    EXPECT_EQ(2, client.connect("127.0.0.1", port));
    EXPECT_EQ("Could not connect, fd: -1\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1, client.mainSocket());
    EXPECT_TRUE(client.isClosed());
}

TEST(KLSocketIPvx, AcceptRefusesPeersWhileNoDescriptorIsLeftAndRecovers)
{
    Listening listening("127.0.0.1");
    KLSocketIPvx client;
    ASSERT_EQ(0, client.connect("127.0.0.1", listening.port));
    // Use up every descriptor the process may open.
#if defined(__SANITIZE_ADDRESS__)
    // The checker runtime opens descriptors of its own while it checks
    // calls, which this test leaves it none of.
    GTEST_SKIP() << "needs every descriptor; the sanitizer runtime needs some too";
#endif
    KLSocketIPvx target;
    testing::internal::CaptureStderr();
    // The limit is lowered to 256 so the fill loop ends quickly. The previous value is returned
    // and put back after the fillers are closed.
    long previous = P::setDescriptorLimit(256);
    std::vector<int> filler;
    // duplicateAtLeast returns a negative value once no descriptor is left, so filler ends up
    // holding every free descriptor.
    for (int fd; (fd = P::duplicateAtLeast(client.mainSocket(), 0)) >= 0;)
        filler.push_back(fd);
    // The peer is accepted and closed through the spare descriptor: it
    // learns at once, and nothing is left queued to spin on.
    EXPECT_EQ(-1, listening.socket.accept(target, 20, acceptAll));
    EXPECT_EQ(-1, listening.socket.accept(target, 20, acceptAll));
    for (int fd : filler)
        P::closeDescriptor(fd);
    P::setDescriptorLimit(previous);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.rfind("accept: ", 0)) << err;
    // The only newline being the last character means the two failed accepts printed a single
    // "accept:" line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported once per shortage: " << err;
    char byte = 0;
    std::size_t received = 0;
    ASSERT_TRUE(client.waitReadable(5000, client.mainSocket()));
    client.Receive(&byte, 1, received);
    // The client reads an ended or failed connection, neither data nor nothing.
    EXPECT_NE(client.lastReceiveState(), KLSocketIPvx::ReceiveState::Data);
    EXPECT_NE(client.lastReceiveState(), KLSocketIPvx::ReceiveState::Nothing);

    // With the descriptors and the limit restored, a new peer is accepted normally.
    KLSocketIPvx next;
    ASSERT_EQ(0, next.connect("127.0.0.1", listening.port));
    EXPECT_GE(listening.socket.accept(target, 5000, acceptAll), 0);
    EXPECT_EQ("127.0.0.1", target.peerHost());
}
