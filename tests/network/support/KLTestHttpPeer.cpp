// KLTestHttpPeer: see the header.
#include "KLTestHttpPeer.h"

#include "KLTestSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

// The value of Content-Length in a header block, 0 without one.
std::size_t contentLength(const std::string& head)
{
    // Lowercased so the field name matches in any case. 17 is the length of "\r\ncontent-length:",
    // and the leading CR LF keeps the request line from matching. stoul skips the blank after the
    // colon and stops at '\r'; a value that is not a number throws.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return std::stoul(lower.substr(at + 17));
}

} // namespace

// The zeroed address asks for port 0 on loopback, so the kernel picks a free port, which
// getsockname reads back. The wake pipe lets the destructor interrupt poll. The thread starts
// last, once every member it uses is ready.
KLTestHttpPeer::KLTestHttpPeer(bool answerAtOnce) : answerAtOnce_(answerAtOnce)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(wake_) != 0)
        throw std::runtime_error("test peer cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { loop(); });
}

// stop_ is set under the lock, and the byte on the wake pipe makes poll return at once instead of
// after up to 1 s. join comes before the closes, so the loop never polls a closed descriptor.
KLTestHttpPeer::~KLTestHttpPeer()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
    }
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

// The connection map belongs to this thread alone. Entry 0 is the listener, entry 1 the wake pipe,
// and from 2 on the connections; a connection accepted in a round is first polled in the next one.
void KLTestHttpPeer::loop()
{
    std::map<int, Connection> connections;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (stop_)
                break;
        }
        std::vector<pollfd> entries{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (auto& [fd, connection] : connections)
            entries.push_back({fd, POLLIN, 0});
        if (poll(entries.data(), entries.size(), 1000) <= 0)
            continue;
        if (entries[0].revents != 0) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(lock_);
                // Connections are numbered from 0 in the order they are accepted; descriptors_
                // maps that number to the fd for endSending.
                descriptors_[accepted_] = fd;
                connections[fd] = Connection{fd, accepted_++, ""};
            }
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            if (entries[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = recv(entries[i].fd, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> lock(lock_);
            // End of stream, an error, or the shutdown done by dropOne: the connection counts as
            // ended and is forgotten everywhere, including any unanswered requests it had.
            if (got <= 0) {
                ++ended_;
                descriptors_.erase(connections[entries[i].fd].number);
                close(entries[i].fd);
                connections.erase(entries[i].fd);
                unanswered_.erase(std::remove(unanswered_.begin(), unanswered_.end(), entries[i].fd),
                                  unanswered_.end());
                continue;
            }
            Connection& connection = connections[entries[i].fd];
            connection.input.append(buffer, static_cast<std::size_t>(got));
            takeRequests(connection);
        }
        // Wakes every waiter after each round so that it checks its count again.
        arrived_.notify_all();
    }
    for (auto& [fd, connection] : connections)
        close(fd);
}

// Called with lock_ held. A request is complete once its head has ended and its Content-Length
// bytes have arrived; a head of 40 bytes plus "\r\n\r\n" and a Content-Length of 3 gives a total
// of 47. The loop takes pipelined requests one by one. An unanswered connection is queued once per
// request, in order of arrival.
void KLTestHttpPeer::takeRequests(Connection& connection)
{
    for (;;) {
        const auto end = connection.input.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        const std::size_t total = end + 4 + contentLength(connection.input.substr(0, end + 2));
        if (connection.input.size() < total)
            return;
        requests_.push_back(connection.input.substr(0, total));
        requestConnections_.push_back(connection.number);
        connection.input.erase(0, total);
        if (answerAtOnce_)
            testSendAll(connection.fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        else
            unanswered_.push_back(connection.fd);
    }
}

// Counts requests over all connections together. Returns false if fewer than count have arrived
// when the timeout ends.
bool KLTestHttpPeer::waitForRequests(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

std::vector<std::string> KLTestHttpPeer::requests()
{
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

// Parallel to requests(): index i gives the accept number of the connection that carried request
// i.
std::vector<std::size_t> KLTestHttpPeer::requestConnections()
{
    std::lock_guard<std::mutex> lock(lock_);
    return requestConnections_;
}

// Every connection ever accepted, including ones that have since ended.
std::size_t KLTestHttpPeer::connections()
{
    std::lock_guard<std::mutex> lock(lock_);
    return accepted_;
}

bool KLTestHttpPeer::answerOne(const std::string& body)
{
    return answerOneWith("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Answers the oldest queued request, sending under the lock so the loop cannot close the
// descriptor meanwhile. The entry is removed even when the send fails, and the result is then
// false. With endAfter, the peer then ends its side of the stream.
bool KLTestHttpPeer::answerOneWith(const std::string& bytes, bool endAfter)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (unanswered_.empty())
        return false;
    const int fd = unanswered_.front();
    unanswered_.pop_front();
    if (!testSendAll(fd, bytes))
        return false;
    if (endAfter)
        testShutdownWrite(fd);
    return true;
}

// ended_ counts connections closed from either side, including those ended by dropOne.
bool KLTestHttpPeer::waitForEnded(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_ >= count; });
}

bool KLTestHttpPeer::dropOne()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (unanswered_.empty())
        return false;
    const int fd = unanswered_.front();
    unanswered_.pop_front();
    // The peer thread sees the end and closes the descriptor itself.
    shutdown(fd, SHUT_RDWR);
    return true;
}

bool KLTestHttpPeer::endSending(std::size_t connection)
{
    int otherEnd;
    {
        // Under the lock: the loop does not close the descriptor meanwhile.
        std::lock_guard<std::mutex> lock(lock_);
        auto found = descriptors_.find(connection);
        if (found == descriptors_.end())
            return false;
        testShutdownWrite(found->second);
        otherEnd = testOtherEnd(found->second);
    }
    // The wait runs outside the lock so the loop keeps working. With no other end it returns true
    // at once; otherwise it waits up to 10 s for that end to turn readable.
    return otherEnd < 0 || testWaitReadable(otherEnd, std::chrono::seconds(10));
}
