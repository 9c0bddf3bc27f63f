// KLSocketIPvx: listening, accepting, connecting, sending and receiving over
// the platform socket layer.
#include "network/KLSocketIPvx.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "core/KLPeerLines.h"
#include "platform/KLPlatformSocket.h"

#include <chrono>
#include <thread>
#include <vector>

namespace P = klplatform;

namespace {

std::atomic<int> liveEndpoints{0};
std::atomic<int> liveAccepted{0};

// Peers refused per listening socket and call at the most.
constexpr int refusalsPerCall = 1024;

// The address and port as a user writes them: an IPv6 address in brackets.
std::string endpointText(const std::string& address, unsigned port)
{
    const bool ipv6Text = address.find(':') != std::string::npos;
    return (ipv6Text ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

} // namespace

KLSocketIPvx::KLSocketIPvx()
{
    // The socket library needs no start-up here; a write to a dead peer
    // cannot end the process once the program's entry point has ignored
    // SIGPIPE (KLPlatformStopSignal::install).
    liveEndpoints.fetch_add(1);
}

KLSocketIPvx::~KLSocketIPvx()
{
    // Once the write side was shut down the peer has its end of the
    // stream: the shutdown before the close would only fail on a socket the
    // peer has closed as well.
    if (writeShut_)
        P::closeDescriptor(mainSocket_);
    else
        P::shutdownAndClose(mainSocket_);
    P::shutdownAndClose(ipv4Socket_);
    P::closeDescriptor(spareDescriptor_);
    liveEndpoints.fetch_sub(1);
    if (accepted_)
        liveAccepted.fetch_sub(1);
}

int KLSocketIPvx::liveSockets()
{
    return liveEndpoints.load();
}

int KLSocketIPvx::liveAcceptedSockets()
{
    return liveAccepted.load();
}

int KLSocketIPvx::listen(const std::string& address, unsigned& port, int backlog)
{
    std::vector<P::Address> addresses;
    std::string errorText;
    if (P::resolve(address, std::to_string(port), true, addresses, errorText) != 0) {
        klconsole::err("Could not resolve " + endpointText(address, port) + " (" + errorText + ")");
        return resultListenFailed;
    }
    // The reason told when nothing could be opened: a failed bind (the port
    // is taken, the address is not local) says more than a failed socket.
    int failure = 0;
    // IPv6 first, whatever order the resolver gave: its socket is dual stack
    // and then usually takes the IPv4 peers too.
    for (bool ipv6 : {true, false}) {
        int& field = ipv6 ? mainSocket_ : ipv4Socket_;
        if (field >= 0)
            continue;
        for (P::Address& candidate : addresses) {
            if (candidate.ipv6 != ipv6)
                continue;
            if (port != 0)
                P::setPort(candidate, port);
            P::ListenOutcome opened = P::openListening(candidate, backlog);
            if (opened.step != P::ListenStep::Listening &&
                (failure == 0 || opened.step != P::ListenStep::SocketFailed)) {
                failure = opened.error;
            }
            if (opened.step == P::ListenStep::SocketFailed || opened.step == P::ListenStep::BindFailed) {
                continue;
            }
            if (opened.step == P::ListenStep::ListenFailed)
                break;
            field = opened.fd;
            if (port == 0) {
                // The chosen port also goes to the other family's bind, so
                // that port 0 never opens a second, unreported port.
                int chosen = P::localPort(field);
                if (chosen > 0)
                    port = static_cast<unsigned>(chosen);
            }
            globalLogger.writeLine(1, "bound at port number " + std::to_string(port));
            boundPort_ = static_cast<int>(port);
            break;
        }
    }
    if (mainSocket_ >= 0 || ipv4Socket_ >= 0) {
        listening_ = true;
        if (spareDescriptor_ < 0)
            spareDescriptor_ = P::openSpareDescriptor();
        return resultSuccess;
    }
    klconsole::err("Could not bind " + endpointText(address, port) + " (" +
                   (failure != 0 ? P::errorText(failure) : std::string("no address to listen on")) + ")");
    return resultListenFailed;
}

std::array<int, 2> KLSocketIPvx::listeningDescriptors() const
{
    if (mainSocket_ < 0)
        return {ipv4Socket_, -1};
    return {mainSocket_, ipv4Socket_};
}

bool KLSocketIPvx::waitForPeer(int timeoutMs)
{
    // Kept by the thread, so that a wait allocates nothing.
    thread_local std::vector<P::PollEntry> entries;
    entries.clear();
    for (int fd : listeningDescriptors()) {
        if (fd < 0)
            break;
        P::PollEntry entry;
        entry.fd = fd;
        entry.wantRead = true;
        entries.push_back(entry);
    }
    readable_ = false;
    if (entries.empty())
        return false;
    if (stopDescriptor_ >= 0) {
        P::PollEntry stop;
        stop.fd = stopDescriptor_;
        stop.wantRead = true;
        entries.push_back(stop);
    }
    // Both listening sockets in one wait: an idle call takes the timeout
    // once, and neither family waits behind the other.
    int ready = P::pollEntries(entries, timeoutMs);
    readable_ = ready > 0;
    if (ready <= 0)
        return false;
    if (stopDescriptor_ >= 0 && entries.back().readable)
        return false;
    return true;
}

int KLSocketIPvx::accept(KLSocketIPvx& target, int timeoutMs, const KLAcceptFilter& filter)
{
    // Under a stream of new connections the backlog is seldom empty: the
    // peer behind the one just taken is accepted without a wait first.
    if (lastAcceptTook_) {
        const int fd = acceptWaiting(target, timeoutMs, filter);
        if (fd >= 0 || lastAcceptError_ != 0)
            return fd;
    }
    if (!waitForPeer(timeoutMs))
        return -1;
    return acceptWaiting(target, timeoutMs, filter);
}

int KLSocketIPvx::acceptWaiting(KLSocketIPvx& target, int timeoutMs, const KLAcceptFilter& filter)
{
    lastAcceptTook_ = false;
    for (int listening : listeningDescriptors()) {
        if (listening < 0)
            break;
        int fd = acceptInto(target, listening, filter);
        if (fd >= 0) {
            lastAcceptTook_ = true;
            return fd;
        }
        if (!P::isDescriptorExhaustion(lastAcceptError_))
            continue;
        if (!exhaustionReported_) {
            printPeerLine(KLPeerLine::AcceptFailed, "accept: " + P::errorText(lastAcceptError_));
            exhaustionReported_ = true;
        }
        // With the table full the peer would stay queued and the socket
        // readable: it is accepted and closed through the spare descriptor,
        // so it learns at once and the listener does not spin on it.
        if (P::isDescriptorTableFull(lastAcceptError_) && refuseThroughSpare(listening))
            return -1;
        // Without a spare (or short of memory) the listener pauses instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1));
        return -1;
    }
    return -1;
}

bool KLSocketIPvx::refuseThroughSpare(int fd)
{
    if (spareDescriptor_ < 0)
        spareDescriptor_ = P::openSpareDescriptor();
    if (spareDescriptor_ < 0)
        return false;
    P::closeDescriptor(spareDescriptor_);
    int error = 0;
    const bool refused = P::refusePeer(fd, error);
    spareDescriptor_ = P::openSpareDescriptor();
    return refused;
}

int KLSocketIPvx::refuseWaiting()
{
    int refused = 0;
    for (int fd : listeningDescriptors()) {
        if (fd < 0)
            break;
        // Bounded, so that peers that keep coming cannot hold the listener.
        for (int taken = 0; taken < refusalsPerCall; ++taken) {
            int error = 0;
            if (P::refusePeer(fd, error)) {
                ++refused;
                continue;
            }
            if (P::isDescriptorTableFull(error) && refuseThroughSpare(fd)) {
                ++refused;
                continue;
            }
            break;
        }
    }
    return refused;
}

int KLSocketIPvx::takePeer(KLSocketIPvx& target, int fd, int& error)
{
    P::AcceptOutcome outcome = P::acceptPeer(fd);
    error = outcome.error;
    if (outcome.fd < 0)
        return -1;
    if (target.mainSocket_ >= 0)
        P::shutdownAndClose(target.mainSocket_);
    target.mainSocket_ = outcome.fd;
    target.writeShut_ = false;
    target.peerHost_ = std::move(outcome.host);
    target.peerPort_ = std::move(outcome.port);
    if (!target.accepted_.exchange(true))
        liveAccepted.fetch_add(1);
    target.closed_ = false;
    return outcome.fd;
}

int KLSocketIPvx::acceptInto(KLSocketIPvx& target, int fd, const KLAcceptFilter& filter)
{
    int error = 0;
    const int taken = takePeer(target, fd, error);
    lastAcceptError_ = error;
    if (taken < 0)
        return -1;
    exhaustionReported_ = false;
    KLHostInfo_t info{target.peerHost_, target.peerPort_};
    if (filter && !filter(info)) {
        P::shutdownAndClose(target.mainSocket_);
        target.mainSocket_ = -1;
        target.closed_ = true;
    }
    return target.mainSocket_;
}

bool KLSocketIPvx::waitReadable(int timeoutMs, int fd)
{
    readable_ = false;
    bool ready = P::waitReadable(fd, timeoutMs);
    readable_ = ready;
    return ready;
}

int KLSocketIPvx::connect(const std::string& host, unsigned port, int timeoutMs)
{
    std::vector<P::Address> addresses;
    std::string errorText;
    if (P::resolve(host, std::to_string(port), false, addresses, errorText) != 0) {
        klconsole::err("Could not resolve " + endpointText(host, port) + " (" + errorText + ")");
        return resultConnectFailed;
    }
    for (const P::Address& candidate : addresses) {
        int error = 0;
        int fd = P::connectTo(candidate, timeoutMs, error, stopDescriptor_);
        // A stop ends the attempt; further addresses are not tried.
        if (fd < 0 && stopDescriptor_ >= 0 && P::waitReadable(stopDescriptor_, 0))
            return resultConnectFailed;
        if (fd < 0)
            continue;
        if (mainSocket_ >= 0)
            P::shutdownAndClose(mainSocket_);
        mainSocket_ = fd;
        writeShut_ = false;
        closed_ = false;
        return resultSuccess;
    }
    klconsole::err("Could not connect, fd: " + std::to_string(mainSocket_));
    return resultConnectFailed;
}

int KLSocketIPvx::send(const char* bytes, std::size_t length, std::size_t& sent)
{
    sent = 0;
    if (mainSocket_ < 0) {
        klconsole::err("no socket");
        return resultShortSend;
    }
    P::IoResult result = P::sendSome(mainSocket_, bytes, length);
    lastSendFailed_ = result.status == P::IoStatus::Failed;
    if (result.status == P::IoStatus::Done)
        sent = static_cast<std::size_t>(result.count);
    return sent == length ? resultSuccess : resultShortSend;
}

int KLSocketIPvx::sendMore(const char* bytes, std::size_t length, std::size_t& sent)
{
    sent = 0;
    if (mainSocket_ < 0)
        return resultShortSend;
    P::IoResult result = P::sendSome(mainSocket_, bytes, length, true);
    lastSendFailed_ = result.status == P::IoStatus::Failed;
    if (result.status == P::IoStatus::Done)
        sent = static_cast<std::size_t>(result.count);
    return sent == length ? resultSuccess : resultShortSend;
}

P::IoStatus KLSocketIPvx::sendFile(int fileFd, std::uint64_t offset, std::size_t length, std::size_t& sent)
{
    sent = 0;
    if (mainSocket_ < 0) {
        lastSendFailed_ = true;
        return P::IoStatus::Failed;
    }
    P::IoResult result = P::sendFileSome(mainSocket_, fileFd, offset, length);
    lastSendFailed_ = result.status == P::IoStatus::Failed;
    if (result.status == P::IoStatus::Done)
        sent = static_cast<std::size_t>(result.count);
    return result.status;
}

int KLSocketIPvx::Receive(char* buffer, std::size_t capacity, std::size_t& received)
{
    received = 0;
    P::IoResult result = P::receiveSome(mainSocket_, buffer, capacity);
    switch (result.status) {
    case P::IoStatus::Done:
        received = static_cast<std::size_t>(result.count);
        lastReceiveState_ = ReceiveState::Data;
        break;
    case P::IoStatus::WouldBlock:
        lastReceiveState_ = ReceiveState::Nothing;
        break;
    case P::IoStatus::EndOfInput:
        closed_ = true;
        lastReceiveState_ = ReceiveState::Closed;
        break;
    case P::IoStatus::Failed:
        printPeerLine(KLPeerLine::ReceiveFailed, "KLSocketIPvx::Receive(): error in read (errno=" +
                                                     std::to_string(result.error) + ") " + P::errorText(result.error));
        lastError_ = result.error;
        lastReceiveState_ = ReceiveState::Failed;
        break;
    }
    return 0;
}

int KLSocketIPvx::receiveIfReadable(char* buffer, std::size_t capacity, std::size_t& received)
{
    received = 0;
    if (waitReadable(1, mainSocket_) && readable_)
        return Receive(buffer, capacity, received);
    lastReceiveState_ = ReceiveState::Nothing;
    return 0;
}

std::string KLSocketIPvx::peerHost() const
{
    return peerHost_;
}

std::string KLSocketIPvx::peerPort() const
{
    return peerPort_;
}

int KLSocketIPvx::receiveUrgent()
{
    char byte = 0;
    P::IoResult result = P::receiveUrgent(mainSocket_, byte);
    if (result.status == P::IoStatus::Done)
        return 1;
    if (result.status == P::IoStatus::Failed) {
        lastError_ = result.error;
        return -1;
    }
    return 0;
}

void KLSocketIPvx::shutdownWrite()
{
    P::shutdownWrite(mainSocket_);
    writeShut_ = mainSocket_ >= 0;
}

int KLSocketIPvx::descriptor() const
{
    return mainSocket_ >= 0 ? mainSocket_ : ipv4Socket_;
}
