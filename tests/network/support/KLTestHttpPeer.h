// A hand-driven HTTP peer on a free loopback port, for tests of outgoing
// requests. A thread of its own accepts connections and records every
// complete request (header block and Content-Length body) byte for byte, in
// arrival order; requests are answered only when the test says so, oldest
// first (or at once in answering mode), as a 200 with a length or with any
// bytes the test gives. A test can also end the connection of the oldest
// unanswered request, or the sending side of any connection, and wait until
// the other side has ended connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KLTestHttpPeer {
public:
    explicit KLTestHttpPeer(bool answerAtOnce = false);
    ~KLTestHttpPeer();
    KLTestHttpPeer(const KLTestHttpPeer&) = delete;
    KLTestHttpPeer& operator=(const KLTestHttpPeer&) = delete;

    unsigned port() const { return port_; }
    // Waits (bounded) until at least count requests have arrived.
    bool waitForRequests(std::size_t count, int timeoutMs = 10000);
    // The requests so far, and the number of connections accepted so far.
    std::vector<std::string> requests();
    std::size_t connections();
    // The connection (numbered from 0 in accept order) each request came on.
    std::vector<std::size_t> requestConnections();
    // Answers the oldest unanswered request: 200 with the body.
    bool answerOne(const std::string& body = "ok");
    // Answers the oldest unanswered request with exactly these bytes; with
    // endAfter the peer then ends its sending side (and still reads).
    bool answerOneWith(const std::string& bytes, bool endAfter = false);
    // Waits (bounded) until at least count connections have ended: the other
    // side ended them (or dropOne did) and the peer has read all they held.
    bool waitForEnded(std::size_t count, int timeoutMs = 10000);
    // Ends the connection of the oldest unanswered request (it is not
    // answered).
    bool dropOne();
    // Ends the sending side of the connection (numbered from 0 in accept
    // order), which still reads. When the other end is a socket of this
    // process, returns once that socket can read the end (false when it
    // cannot within a bounded wait, or there is no such connection).
    bool endSending(std::size_t connection);

private:
    struct Connection {
        int fd;
        std::size_t number;
        std::string input;
    };

    void loop();
    // Takes complete requests off the connection's input (lock held).
    void takeRequests(Connection& connection);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    unsigned port_ = 0;
    const bool answerAtOnce_;

    // Guards everything below.
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::vector<std::size_t> requestConnections_;
    std::size_t accepted_ = 0;
    // The open connections' descriptors by their numbers.
    std::map<std::size_t, int> descriptors_;
    std::size_t ended_ = 0;
    // Descriptors of the unanswered requests, oldest first.
    std::deque<int> unanswered_;
    bool stop_ = false;

    std::thread thread_;
};
