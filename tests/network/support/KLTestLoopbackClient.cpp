// A loopback client for network tests, on the platform socket layer.
#include "KLTestLoopbackClient.h"

#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"

#include <chrono>

namespace P = klplatform;

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline)
{
    // A deadline already past gives 0 rather than a negative wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

KLTestLoopbackClient::KLTestLoopbackClient(unsigned port, const std::string& host)
    : socket_(std::make_unique<KLSocketIPvx>())
{
    // A failed connect does not throw; connected() shows the outcome through the main socket
    // descriptor.
    socket_->connect(host, port);
}

bool KLTestLoopbackClient::connected() const
{
    return socket_->mainSocket() >= 0;
}

bool KLTestLoopbackClient::sendText(const std::string& text, int timeoutMs)
{
    // A client that could not connect has nothing to wait for.
    if (!connected())
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t sent = 0;
        // Send may take only part of the rest. sent holds the count, and a failure is reported
        // through lastSendFailed.
        socket_->send(text.data() + done, text.size() - done, sent);
        if (socket_->lastSendFailed())
            return false;
        done += sent;
        if (done == text.size())
            break;
        std::vector<P::PollEntry> entries(1);
        entries[0].fd = socket_->mainSocket();
        entries[0].wantWrite = true;
        // The socket is polled for room with the time left. A timeout or poll error (result 0 or
        // less) ends the send as a failure.
        if (P::pollEntries(entries, millisecondsLeft(deadline)) <= 0)
            return false;
    }
    return true;
}

bool KLTestLoopbackClient::readSome(int timeoutMs)
{
    if (peerClosed_ || !connected())
        return false;
    if (!P::waitReadable(socket_->mainSocket(), timeoutMs))
        return false;
    char buffer[65536];
    std::size_t got = 0;
    socket_->Receive(buffer, sizeof buffer, got);
    switch (socket_->lastReceiveState()) {
    case KLSocketIPvx::ReceiveState::Data:
        received_.append(buffer, got);
        return true;
    // Readable with no data yet still counts as success, so callers keep reading until their
    // deadline.
    case KLSocketIPvx::ReceiveState::Nothing:
        return true;
    // Any other state counts as the peer's end of input. After that, readSome returns false at
    // once without touching the socket.
    default:
        peerClosed_ = true;
        return false;
    }
}

std::string KLTestLoopbackClient::readUntil(const std::string& wanted, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop ends when the text has arrived, the peer closed, or the readable wait failed, which
    // includes the deadline passing.
    while (received_.find(wanted) == std::string::npos && readSome(millisecondsLeft(deadline))) {
    }
    return received_;
}

std::string KLTestLoopbackClient::readCount(std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.size() < count && readSome(millisecondsLeft(deadline))) {
    }
    return received_;
}

std::string KLTestLoopbackClient::readToEnd(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // There is no stop condition of its own: the loop ends only through readSome failing, by close
    // or by the deadline.
    while (readSome(millisecondsLeft(deadline))) {
    }
    return received_;
}

void KLTestLoopbackClient::shutdownWrite()
{
    socket_->shutdownWrite();
}

void KLTestLoopbackClient::reset()
{
    // Closing the old socket happens when the unique_ptr replaces it, after the reset-on-close
    // option is set on its descriptor.
    P::setResetOnClose(socket_->mainSocket());
    socket_.reset(new KLSocketIPvx());
}
