// Tests of the POSIX socket stand-in on real loopback sockets.
#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

namespace P = klplatform;

namespace {

// A listening socket on 127.0.0.1 at a free port, with one connected pair.
struct LoopbackPair {
    // Each descriptor starts at -1; a test that closes one itself sets it back to -1, so the
    // destructor does not close a number that may since have been reused.
    int listener = -1;
    int client = -1;
    int server = -1;
    // The port the system gave the listener, read back after asking for port 0; tests resolve it
    // again to reach the same listener.
    int port = -1;

    LoopbackPair()
    {
        std::vector<P::Address> addresses;
        std::string error;
        // Port "0" asks for a free port chosen by the system; true is used here and in the last
        // test for addresses to listen on, false below for one to connect to.
        EXPECT_EQ(0, P::resolve("127.0.0.1", "0", true, addresses, error)) << error;
        P::ListenOutcome opened = P::openListening(addresses.at(0), 16);
        EXPECT_EQ(P::ListenStep::Listening, opened.step);
        listener = opened.fd;
        port = P::localPort(listener);
        std::vector<P::Address> targets;
        EXPECT_EQ(0, P::resolve("127.0.0.1", std::to_string(port), false, targets, error));
        int connectError = 0;
        // The reason of a failed connect is left in connectError, so the check below can print it.
        client = P::connectTo(targets.at(0), 2000, connectError);
        EXPECT_GE(client, 0) << P::errorText(connectError);
        // The listener turns readable once the connection is queued, so acceptPeer has a peer to
        // take.
        EXPECT_TRUE(P::waitReadable(listener, 2000));
        P::AcceptOutcome accepted = P::acceptPeer(listener);
        server = accepted.fd;
        EXPECT_GE(server, 0);
        EXPECT_EQ("127.0.0.1", accepted.host);
    }
    ~LoopbackPair()
    {
        P::closeDescriptor(client);
        P::closeDescriptor(server);
        P::closeDescriptor(listener);
    }
};

} // namespace

TEST(KLPlatformSocket, ReceiveTellsNothingNowFromEndOfInputAndReset)
{
    LoopbackPair pair;
    char buffer[16];
    // Nothing has been sent yet, so the test needs the accepted socket to report WouldBlock at
    // once rather than wait.
    EXPECT_EQ(P::IoStatus::WouldBlock, P::receiveSome(pair.server, buffer, sizeof buffer).status);

    ASSERT_EQ(3, P::sendSome(pair.client, "abc", 3).count);
    // Waiting first keeps the receive from running before the loopback delivery and seeing
    // WouldBlock.
    ASSERT_TRUE(P::waitReadable(pair.server, 2000));
    P::IoResult got = P::receiveSome(pair.server, buffer, sizeof buffer);
    EXPECT_EQ(P::IoStatus::Done, got.status);
    // got.count is the number of bytes received, 3 here, so the string is built from exactly
    // those.
    EXPECT_EQ("abc", std::string(buffer, got.count));

    // Only the client's sending side is closed, so the server reads end of input, which must
    // differ from both WouldBlock and Failed.
    P::shutdownWrite(pair.client);
    ASSERT_TRUE(P::waitReadable(pair.server, 2000));
    EXPECT_EQ(P::IoStatus::EndOfInput, P::receiveSome(pair.server, buffer, sizeof buffer).status);

    // A second pair, since the first already reached end of input; its client closes with the
    // reset option, so the server's receive fails instead.
    LoopbackPair reset;
    P::setResetOnClose(reset.client);
    P::closeDescriptor(reset.client);
    reset.client = -1;
    ASSERT_TRUE(P::waitReadable(reset.server, 2000));
    P::IoResult failed = P::receiveSome(reset.server, buffer, sizeof buffer);
    EXPECT_EQ(P::IoStatus::Failed, failed.status);
    // The error code kept in the result must have a readable text.
    EXPECT_FALSE(P::errorText(failed.error).empty());
}

TEST(KLPlatformSocket, AcceptedSocketsSendSmallWritesWithoutWaiting)
{
    // The listening socket carries the option and each accepted one has it
    // from there, with no call of its own.
    LoopbackPair pair;
    for (const int fd : {pair.listener, pair.server}) {
        int value = 0;
        socklen_t length = sizeof value;
        // Read straight from the system, so the check does not rest on the layer's own reading of
        // the option.
        ASSERT_EQ(0, ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length));
        EXPECT_NE(0, value) << (fd == pair.listener ? "listening socket" : "accepted socket");
    }
}

TEST(KLPlatformSocket, SendToAPeerThatResetDoesNotEndTheProcess)
{
    LoopbackPair pair;
    // With the reset, the server's sends meet a connection the peer has dropped.
    P::setResetOnClose(pair.client);
    P::closeDescriptor(pair.client);
    pair.client = -1;
    // Waiting until the reset has reached the server, so the sends below meet it.
    ASSERT_TRUE(P::waitReadable(pair.server, 2000));
    // Without MSG_NOSIGNAL the second send would raise SIGPIPE here.
    std::string block(4096, 'x');
    P::IoResult last;
    // Four sends of 4096 bytes; an early one may still be taken locally, and only the last result
    // is checked.
    for (int i = 0; i < 4; ++i)
        last = P::sendSome(pair.server, block.data(), block.size());
    EXPECT_EQ(P::IoStatus::Failed, last.status);
}

TEST(KLPlatformSocket, SendTakesOnlyWhatTheSocketAcceptsWithoutBlocking)
{
    LoopbackPair pair;
    // 1 MiB per call, so the buffers fill well within the 1000 tries.
    std::string block(1 << 20, 'x');
    long total = 0;
    P::IoResult result;
    // The peer never reads: the buffers fill and a send reports WouldBlock
    // instead of holding the thread.
    for (int i = 0; i < 1000; ++i) {
        result = P::sendSome(pair.server, block.data(), block.size());
        // The loop stops at the first result other than Done; only Done counts add to total.
        if (result.status != P::IoStatus::Done)
            break;
        total += result.count;
    }
    // If all 1000 sends were Done, result stays Done and this fails; total above 0 shows data was
    // taken before the stop.
    EXPECT_EQ(P::IoStatus::WouldBlock, result.status);
    EXPECT_GT(total, 0);
}

TEST(KLPlatformSocket, PollWatchesDescriptorsAboveTheSelectLimit)
{
    // 1200 leaves room for a descriptor at 1050, above the select limit the test is about; a hard
    // limit under 1100 skips the test rather than failing it.
    long limit = P::raiseDescriptorLimit(1200);
    if (limit < 1100)
        GTEST_SKIP() << "descriptor limit too low: " << limit;
    LoopbackPair pair;
    // The duplicate refers to the server's connection, so the byte the client sends makes it
    // readable.
    int high = P::duplicateAtLeast(pair.server, 1050);
    ASSERT_GE(high, 1050);
    ASSERT_EQ(1, P::sendSome(pair.client, "z", 1).count);
    std::vector<P::PollEntry> entries(1);
    entries[0].fd = high;
    entries[0].wantRead = true;
    // One ready entry gives 1 and sets its readable flag.
    ASSERT_EQ(1, P::pollEntries(entries, 2000));
    EXPECT_TRUE(entries[0].readable);
    // The pair's destructor closes only the original, so the duplicate is closed here.
    P::closeDescriptor(high);
}

TEST(KLPlatformSocket, PortTakenByAListeningSocketCannotBeBoundAgain)
{
    LoopbackPair pair;
    std::vector<P::Address> addresses;
    std::string error;
    // The same address and the port still held by the pair's listener.
    ASSERT_EQ(0, P::resolve("127.0.0.1", std::to_string(pair.port), true, addresses, error));
    P::ListenOutcome second = P::openListening(addresses.at(0), 16);
    // The second open stops at binding and hands back no descriptor.
    EXPECT_EQ(P::ListenStep::BindFailed, second.step);
    EXPECT_EQ(-1, second.fd);
}
