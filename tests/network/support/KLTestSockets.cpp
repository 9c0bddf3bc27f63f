// KLTestSockets: see the header.
#include "KLTestSockets.h"

#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Throws instead of returning a flag, so a test never goes on with unset descriptors; both ends
// are non-blocking, so reading an empty end returns at once.
void testSocketPair(int descriptors[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, descriptors) != 0)
        throw std::runtime_error("socketpair failed");
}

void testShutdownWrite(int descriptor)
{
    // Only the sending side ends: the descriptor can still be read, and the result is not checked.
    shutdown(descriptor, SHUT_WR);
}

void testClose(int descriptor)
{
    // Negative descriptors are skipped, so a -1 from a failed connect or an earlier close can be
    // passed again.
    if (descriptor >= 0)
        close(descriptor);
}

void testReset(int descriptor)
{
    if (descriptor < 0)
        return;
    // Linger on with a zero timeout makes close drop unsent data and end the connection with a
    // reset.
    linger abort{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(descriptor);
}

int testConnect(unsigned port, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A size of 0 or less keeps the system's default buffer.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool testSendAll(int descriptor, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a signal.
        const ssize_t n = send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer on a non-blocking socket waits up to a second for room, then tries again
        // whatever poll reported.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{descriptor, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        // A send that takes no bytes while some are left counts as failure, as does any other
        // error.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t testSendSome(int descriptor, const char* bytes, std::size_t length)
{
    const ssize_t n = send(descriptor, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Errors, a full buffer among them, count as 0 bytes written.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string testReceiveSome(int descriptor)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        // Both an empty queue and the end of input end the loop, so the caller cannot tell them
        // apart.
        const ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string testReceiveOnce(int descriptor, std::size_t maximum, std::chrono::milliseconds limit)
{
    if (!testWaitReadable(descriptor, limit))
        return {};
    // The buffer starts at maximum bytes and shrinks to what came; an end or error after the poll
    // leaves it empty.
    std::string out(maximum, '\0');
    const ssize_t n = recv(descriptor, out.data(), maximum, MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool testWaitReadable(int descriptor, std::chrono::milliseconds limit)
{
    pollfd p{descriptor, POLLIN, 0};
    // A timeout and a poll error both give false; a hang-up is reported by poll too and gives
    // true.
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

namespace {

template <typename Done>
std::string receiveWhile(int descriptor, std::chrono::milliseconds limit, Done done)
{
    // The deadline is fixed once and each poll waits only for the time left, so many small
    // arrivals never stretch the total wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // done is checked before each wait, so text already read ends the loop without another
        // poll.
        if (left.count() <= 0 || done(out))
            return out;
        pollfd p{descriptor, POLLIN, 0};
        // A timeout or poll error loops back; the time-left check then ends the loop once the
        // deadline has passed.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        // EAGAIN and EINTR mean try again; the end of input or any other error returns what was
        // read so far.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return out;
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::string testReceiveUntilClosed(int descriptor, std::chrono::milliseconds limit)
{
    // Content never ends this wait, only the peer's close, an error or the deadline.
    return receiveWhile(descriptor, limit, [](const std::string&) { return false; });
}

std::string testExchange(unsigned port, const std::string& bytes, std::chrono::milliseconds limit)
{
    const int descriptor = testConnect(port);
    EXPECT_GE(descriptor, 0) << "no connection to port " << port;
    if (descriptor < 0)
        return "";
    // The send result is not checked; whatever answer comes is still read.
    testSendAll(descriptor, bytes);
    std::string answer = testReceiveUntilClosed(descriptor, limit);
    testClose(descriptor);
    return answer;
}

std::string testReceiveUntil(int descriptor, const std::string& text, std::chrono::milliseconds limit)
{
    // The whole text read so far is searched each round, so a match split across two reads is
    // still found.
    return receiveWhile(descriptor, limit,
                        [&text](const std::string& out) { return out.find(text) != std::string::npos; });
}

bool testTrickleUntilClosed(int descriptor, const std::string& bytes, std::chrono::milliseconds interval,
                            std::chrono::milliseconds limit, std::chrono::nanoseconds clockStep)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The index wraps around the bytes: with "ab" the bytes sent are a, b, a, b and so on.
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // A send that does not take its one byte counts as the peer having ended the connection.
        if (send(descriptor, &bytes[i % bytes.size()], 1, MSG_NOSIGNAL) != 1)
            return true;
        if (clockStep.count() > 0)
            klplatform::advanceSteadyClockForTests(clockStep.count());
        pollfd p{descriptor, POLLIN, 0};
        // Nothing to read within the interval just moves on to the next byte; bytes that do arrive
        // are dropped, only an end or error matters.
        if (poll(&p, 1, static_cast<int>(interval.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

void testSetNonBlocking(int descriptor)
{
    // Keeps the other status flags and adds O_NONBLOCK; failures are not reported.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

void testShrinkSendBuffer(int descriptor, int bytes)
{
    // The system may adjust the requested size, Linux doubles it, and the result is not checked.
    setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int testOtherEnd(int descriptor)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // -1 when this descriptor is not a connected socket.
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return -1;
    // The other end's own address is this end's peer, and the other way round.
    for (int fd = 3; fd < 4096; ++fd) {
        if (fd == descriptor)
            continue;
        sockaddr_storage otherLocal{}, otherPeer{};
        socklen_t otherLocalLength = sizeof otherLocal, otherPeerLength = sizeof otherPeer;
        // Descriptors that are closed or not connected sockets fail here and are passed over; the
        // scan stops at 4095.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&otherLocal), &otherLocalLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&otherPeer), &otherPeerLength) != 0)
            continue;
        // Lengths are compared first, so memcmp compares only filled bytes of the same size; the
        // storage was zeroed, so padding matches.
        if (otherLocalLength == peerLength && otherPeerLength == localLength &&
            std::memcmp(&otherLocal, &peer, peerLength) == 0 && std::memcmp(&otherPeer, &local, localLength) == 0)
            return fd;
    }
    // No scanned descriptor matched, for example when the server runs in another process.
    return -1;
}
