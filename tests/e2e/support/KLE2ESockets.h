// Raw loopback peers for the end-to-end tests that play a client byte by
// byte: connect, send, and read with bounded waits. Blocking sockets, each
// used by the thread that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace kle2e {

// Connects to 127.0.0.1 at the port; -1 on failure. A receive buffer size
// (bytes, 0: the system's) set before the connect keeps a peer that does not
// read from taking much of what the server sends.
int rawConnect(int port, int receiveBuffer = 0);
// Writes all bytes; false on failure.
bool rawSend(int fd, const std::string& bytes);
// Whether the peer ended the connection (end of input or a reset) within
// the wait; bytes that arrive meanwhile are read and dropped.
bool rawClosedWithin(int fd, std::chrono::milliseconds limit);
// Shuts the write side: the server reads the end of input.
bool rawShutdownOutput(int fd);
// Reads until the peer ends the connection or the wait is over.
std::string rawReadAll(int fd, std::chrono::milliseconds limit);
// Reads until the text has come, the peer ends the connection or the wait
// is over; everything read.
std::string rawReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit);
// Reads one whole answer (its header block and the Content-Length bytes
// after it) within the wait, as a keep-alive client frames it; "" when the
// connection ended or the wait ran out first. Reads nothing beyond it.
std::string rawReceiveAnswer(int fd, std::chrono::milliseconds limit);
// A flood of peers that each connect, send the bytes and then say nothing
// more, and connect again as soon as the server closes them. The peers are
// all open before the constructor returns; a thread of its own keeps them
// coming until stop() or the destructor (or a minute, so that it ends by
// itself).
class ReconnectingPeers {
public:
    ReconnectingPeers(int port, std::string bytes, std::size_t count);
    ~ReconnectingPeers();
    ReconnectingPeers(const ReconnectingPeers&) = delete;
    ReconnectingPeers& operator=(const ReconnectingPeers&) = delete;

    // Peers the server closed and that came again so far.
    std::size_t reconnected() const { return reconnected_.load(); }
    void stop();

private:
    int open() const;
    void run();

    const int port_;
    const std::string bytes_;
    // Only the flood's thread touches them once it runs.
    std::vector<int> peers_;
    std::atomic<std::size_t> reconnected_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void rawClose(int fd);
// Closes with a reset (no orderly end of the stream), as a peer that
// vanishes.
void rawReset(int fd);

} // namespace kle2e
