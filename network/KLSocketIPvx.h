// KLSocketIPvx: the system's one TCP endpoint, in one of three roles:
//  - listening: up to two listening sockets (IPv6, dual stack where the
//    configured address allows it, and IPv4), used only by a listener job;
//  - accepted: filled in by a listening endpoint's accept, holding the peer's
//    socket and its numeric host and port texts;
//  - connected: connects itself to a host and port (outgoing pool).
// Accepted and connected endpoints are shared by the hub's registry and its
// socket jobs: the receive job reads while the send job writes; the two use
// different calls on one socket and share no field but the atomics below.
// Failures are small result numbers and lines on standard error; no
// exceptions. Every socket is non-blocking and close-on-exec.
#pragma once

#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformSocket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The peer handed to an accept filter.
struct KLHostInfo_t {
    std::string host; // numeric host text
    std::string port; // numeric port (service) text
};

// Decides whether an accepted peer is kept (true) or closed again (false).
using KLAcceptFilter = std::function<bool(KLHostInfo_t&)>;

class KLSocketIPvx {
public:
    // Result numbers of listen, connect and send.
    static constexpr int resultSuccess = 0;
    static constexpr int resultListenFailed = 1;
    static constexpr int resultConnectFailed = 2;
    static constexpr int resultShortSend = 3;

    // How the last Receive ended, beyond its byte count.
    enum class ReceiveState { Data, Nothing, Closed, Failed };

    KLSocketIPvx();
    virtual ~KLSocketIPvx();
    KLSocketIPvx(const KLSocketIPvx&) = delete;
    KLSocketIPvx& operator=(const KLSocketIPvx&) = delete;

    // Listens at the address (bound exactly: "127.0.0.1" is loopback only,
    // "::" every interface in both families, "" the wildcard of both) and
    // port; port 0 asks the system for one, written back into port. 0 or 1.
    int listen(const std::string& address, unsigned& port, int backlog);
    // Waits at most timeoutMs for a peer on either listening socket and
    // accepts it into target. The accepted descriptor, or -1. When the
    // descriptor table is full the peer is accepted and closed (through the
    // spare descriptor) rather than left waiting. After a call that took a
    // peer the next one first looks for another without waiting.
    int accept(KLSocketIPvx& target, int timeoutMs, const KLAcceptFilter& filter);
    // Waits at most timeoutMs for a peer on either listening socket; false
    // on a stop or when none came.
    bool waitForPeer(int timeoutMs);
    // Accepts and closes every peer that waits now; the number refused.
    int refuseWaiting();
    // Connects to host and port, waiting at most timeoutMs for each address
    // the name resolves to; the stop descriptor, once readable, ends the
    // waits at once. 0 or 2.
    static constexpr int defaultConnectTimeoutMs = KLHttpLimits{}.connectTimeoutMilliseconds;
    int connect(const std::string& host, unsigned port, int timeoutMs = defaultConnectTimeoutMs);

    // Sends what the socket accepts now; sent gets the count. 0 when all
    // went, 3 otherwise (also without a socket).
    virtual int send(const char* bytes, std::size_t length, std::size_t& sent);
    // As send, telling the system that more bytes follow at once (the head
    // of an answer whose body goes out by sendFile).
    virtual int sendMore(const char* bytes, std::size_t length, std::size_t& sent);
    // Sends what the socket takes now of length bytes of an open file from
    // offset on; sent gets the count (Done). EndOfInput: the file holds no
    // byte at offset any more. Failed also without a socket.
    virtual klplatform::IoStatus sendFile(int fileFd, std::uint64_t offset, std::size_t length, std::size_t& sent);
    // One receive of at most capacity bytes; received gets the count (0 when
    // the peer closed, on failure and when nothing was waiting: see
    // lastReceiveState). Always returns 0.
    virtual int Receive(char* buffer, std::size_t capacity, std::size_t& received);
    // Receive after waiting up to 1 ms for the socket to become readable.
    virtual int receiveIfReadable(char* buffer, std::size_t capacity, std::size_t& received);
    virtual std::string peerHost() const;
    virtual std::string peerPort() const;

    // Waits at most timeoutMs for the descriptor to become readable.
    bool waitReadable(int timeoutMs, int fd);
    // One accept on the given listening descriptor into target.
    int acceptInto(KLSocketIPvx& target, int fd, const KLAcceptFilter& filter);
    // One accept on the given listening descriptor into target that touches
    // nothing of the listening endpoint, so that several threads may take
    // peers of one listening socket side by side. The accepted descriptor,
    // or -1 with error set (0: nobody was waiting).
    static int takePeer(KLSocketIPvx& target, int fd, int& error);
    // The listening sockets, open ones first, -1 past them.
    std::array<int, 2> listeningDescriptors() const;
    // One accept on each listening descriptor in turn until one takes a
    // peer; -1 when none was waiting or the descriptor table is full.
    int acceptWaiting(KLSocketIPvx& target, int timeoutMs, const KLAcceptFilter& filter);

    // Reads and discards one byte of urgent data: 1 when one was read, 0 when
    // none is there (yet), -1 when the socket failed.
    int receiveUrgent();

    // A descriptor that, once readable, ends every accept wait at once (the
    // listener's stop wake), or the waits of a connect and of the TLS
    // handshake after it (an outgoing endpoint's stop wake); -1 for none.
    // Set by the owner before the socket is shared.
    void setStopDescriptor(int fd) { stopDescriptor_ = fd; }
    int stopDescriptor() const { return stopDescriptor_; }

    // Stops sending: the peer reads the end of input after what was sent.
    void shutdownWrite();

    // The descriptor the socket jobs watch: the main socket, else the IPv4
    // socket, else -1.
    int descriptor() const;
    // Socket objects of the process that exist now (each holds at most its
    // descriptors until it is destroyed).
    static int liveSockets();
    // Accepted sockets of the process that exist now: the descriptors that
    // peers' connections hold, registered or already let go of by the hub
    // and not yet destroyed.
    static int liveAcceptedSockets();
    int mainSocket() const { return mainSocket_; }
    int ipv4Socket() const { return ipv4Socket_; }
    int boundPort() const { return boundPort_; }
    bool isListening() const { return listening_; }
    bool isAccepted() const { return accepted_; }
    bool isClosed() const { return closed_; }
    ReceiveState lastReceiveState() const { return lastReceiveState_; }
    // True when the last send failed for good (the connection is dead),
    // false after a send that only could not go on now.
    bool lastSendFailed() const { return lastSendFailed_; }

private:
    std::atomic<int> boundPort_{-1};
    std::atomic<bool> listening_{false};
    std::atomic<bool> closed_{true};
    std::atomic<bool> readable_{false};
    std::atomic<int> lastError_{0};
    std::atomic<bool> accepted_{false};
    std::atomic<ReceiveState> lastReceiveState_{ReceiveState::Nothing};
    std::atomic<bool> lastSendFailed_{false};
    // The write side was shut down: closing needs no shutdown of its own.
    std::atomic<bool> writeShut_{false};
    // Set by the owner before sharing: the listener (listening sockets) or
    // acceptInto/connect (the connection's socket).
    int mainSocket_ = -1;
    int ipv4Socket_ = -1;
    std::string peerHost_;
    std::string peerPort_;
    int stopDescriptor_ = -1;
    // The errno of the last failed accept (0 when nothing was waiting).
    int lastAcceptError_ = 0;
    // The last accept took a peer: more are likely waiting behind it.
    bool lastAcceptTook_ = false;
    // The accept loop backs off while the process has no descriptor left.
    bool exhaustionReported_ = false;
    // Held by a listening endpoint, given up for a moment to refuse a peer
    // when the descriptor table is full; -1 when none.
    int spareDescriptor_ = -1;

    // Refuses one peer waiting on fd through the spare descriptor; true when
    // one was refused.
    bool refuseThroughSpare(int fd);
};
