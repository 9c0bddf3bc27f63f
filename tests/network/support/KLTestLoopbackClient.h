// A loopback client for network tests: connects to a local port, sends text,
// reads with deadlines (never blocks without one) and can end its side
// half-way or reset the connection.
#pragma once

#include "network/KLSocketIPvx.h"

#include <memory>
#include <string>

class KLTestLoopbackClient {
public:
    // Connects to 127.0.0.1 at the port; connected() tells whether it worked.
    explicit KLTestLoopbackClient(unsigned port, const std::string& host = "127.0.0.1");

    bool connected() const;
    // Sends all of the text (waiting for room, up to the deadline).
    bool sendText(const std::string& text, int timeoutMs = 5000);
    // Reads until the received text contains the wanted text, the peer closed,
    // or the time ran out; returns everything received so far.
    std::string readUntil(const std::string& wanted, int timeoutMs = 5000);
    // Reads until at least count bytes arrived (or close / time out).
    std::string readCount(std::size_t count, int timeoutMs = 5000);
    // Reads until the peer closes (or the time runs out).
    std::string readToEnd(int timeoutMs = 5000);
    // True once the peer's end of input was read.
    bool peerClosed() const { return peerClosed_; }
    void shutdownWrite();
    // Closes so that the server sees a reset.
    void reset();
    KLSocketIPvx& socket() { return *socket_; }

private:
    bool readSome(int timeoutMs);

    std::unique_ptr<KLSocketIPvx> socket_;
    std::string received_;
    bool peerClosed_ = false;
};
