// Raw loopback peers: see the header.
#include "KLE2ESockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <algorithm>

namespace kle2e {

// Returns a connected descriptor, or -1 when the socket or the connection fails.
int rawConnect(int port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The buffer is set before connect, so the connection's window is agreed with it, which lets a
    // test fill the connection with little data.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool rawSend(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; short sends
        // go on from where they stopped, and a failure may leave part of the bytes sent.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads until the text has come (never for an empty text), the peer ends
// the connection (closed is set) or the wait is over; everything read.
std::string readFor(int fd, const std::string& text, std::chrono::milliseconds limit, bool& closed)
{
    std::string received;
    closed = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return received;
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes around again with the remaining time worked out
        // anew, so the limit holds.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return received;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        // With an empty text, reading goes on until the peer closes or the time is up.
        if (!text.empty() && received.find(text) != std::string::npos)
            return received;
    }
}

} // namespace

bool rawClosedWithin(int fd, std::chrono::milliseconds limit)
{
    bool closed = false;
    // What was read is thrown away; only whether the peer closed within the limit counts.
    readFor(fd, "", limit, closed);
    return closed;
}

bool rawShutdownOutput(int fd)
{
    return ::shutdown(fd, SHUT_WR) == 0;
}

std::string rawReadAll(int fd, std::chrono::milliseconds limit)
{
    return rawReadUntil(fd, "", limit);
}

std::string rawReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit)
{
    bool closed = false;
    return readFor(fd, text, limit, closed);
}

std::string rawReceiveAnswer(int fd, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string answer;
    std::size_t expected = std::string::npos;
    while (answer.size() != expected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        // Any timeout, end or error returns an empty string, even after part of an answer came.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return {};
        // One byte at a time while the header block is open, so that no
        // byte of the next answer is taken.
        char buffer[4096];
        const std::size_t want = expected == std::string::npos ? 1 : std::min(sizeof buffer, expected - answer.size());
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n <= 0)
            return {};
        answer.append(buffer, static_cast<std::size_t>(n));
        const std::size_t headEnd = answer.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos) {
            // "\r\nContent-Length: " is 18 characters. For "HTTP/1.1 200 OK\r\nContent-Length:
            // 5\r\n\r\n", headEnd is 34 and expected is 34 + 4 + 5 = 43; a length found only after
            // the header block counts as no body.
            const std::size_t length = answer.find("\r\nContent-Length: ");
            const std::size_t body = length == std::string::npos || length > headEnd
                                         ? 0
                                         : std::stoul(answer.substr(length + 18, headEnd - length - 18));
            expected = headEnd + 4 + body;
        }
    }
    return answer;
}

ReconnectingPeers::ReconnectingPeers(int port, std::string bytes, std::size_t count)
    : port_(port), bytes_(std::move(bytes))
{
    for (std::size_t i = 0; i < count; ++i) {
        // Peers that fail to connect or to send are left out, so fewer than count may be watched.
        const int fd = open();
        if (fd >= 0)
            peers_.push_back(fd);
    }
    // The thread starts only once peers_ is filled, and it is the only user of peers_ until stop
    // joins it.
    thread_ = std::thread([this] { run(); });
}

ReconnectingPeers::~ReconnectingPeers()
{
    stop();
}

void ReconnectingPeers::stop()
{
    stopping_ = true;
    // The descriptors are closed only after the join, when run no longer uses them; a second stop
    // finds nothing to join or close.
    if (thread_.joinable())
        thread_.join();
    for (int fd : peers_)
        rawClose(fd);
    peers_.clear();
}

int ReconnectingPeers::open() const
{
    const int fd = rawConnect(port_);
    // A peer whose bytes cannot be sent is closed and reported as -1.
    if (fd >= 0 && !bytes_.empty() && !rawSend(fd, bytes_)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ReconnectingPeers::run()
{
    // The thread gives up after one minute even without stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<pollfd> entries;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        entries.clear();
        for (int fd : peers_)
            entries.push_back({fd, POLLIN, 0});
        // The 50 ms timeout lets stopping_ be seen soon after it is set.
        if (::poll(entries.data(), entries.size(), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < entries.size() && !stopping_; ++i) {
            if (entries[i].revents == 0)
                continue;
            char buffer[4096];
            // Data the server sends is read and dropped; only an end of connection or an error
            // leads to a new connection.
            if (::recv(entries[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                continue;
            ::close(peers_[i]);
            // -1 when nothing accepts any more (the server ended): poll
            // passes over it.
            peers_[i] = open();
            // reconnected_ counts only connections made again successfully.
            if (peers_[i] >= 0)
                reconnected_.fetch_add(1);
        }
    }
}

void rawClose(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void rawReset(int fd)
{
    if (fd < 0)
        return;
    // Lingering on with a time of 0 makes close send a reset instead of the normal ending, and any
    // unsent data is dropped.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

} // namespace kle2e
