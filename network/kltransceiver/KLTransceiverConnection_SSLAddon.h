// KLTransceiverConnection_SSLAddon: a connection that speaks TLS over its
// socket. It replaces the plain connection's receive and send by TLS reads and
// writes; queues, input, messages and registries stay the plain machinery.
//
// The socket is non-blocking and nothing here waits on the network: a read or
// write the TLS object cannot finish yet records what it waits for (the four
// want flags) and is repeated when the socket jobs see the socket ready in
// that direction. The server handshake is started at construction and is
// completed by those reads and writes, so a peer that stalls its handshake
// holds nobody; its connection times out like any other.
//
// Threads: the receive job (receive, hasBufferedInput), the send job (send,
// facts), both at once; every TLS call runs under the busy lock, held
// only for calls that return at once. The client-side constructor runs on the
// thread that connects an outgoing endpoint and may wait there (bounded).
#pragma once

#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/tls/KLTLSSession.h"

#include <atomic>
#include <memory>
#include <string>

class KLTLSContext;

class KLTransceiverConnection_SSLAddon : public KLTransceiverConnection {
public:
    // TLS record size: reads and writes move at most this much per call.
    static constexpr std::size_t tlsChunk = 16384;
    // Chunks moved by one receive or send at the most.
    static constexpr int chunksPerCall = 100;
    // Client handshake: default overall limit, and the longest single wait
    // in it.
    static constexpr int clientHandshakeMilliseconds = KLHttpLimits{}.clientHandshakeMilliseconds;
    static constexpr int handshakeReadWaitMilliseconds = KLHttpLimits::handshakeReadWaitMilliseconds;
    static constexpr int handshakeWriteWaitMilliseconds = KLHttpLimits::handshakeWriteWaitMilliseconds;

    // Makes the plain connection, then the TLS object over the socket's
    // descriptor. Server side: the TLS object is made, and the handshake
    // started, when the peer's first bytes arrive (the receive job's first
    // read); a handshake that fails outright ends the connection then. Client
    // side: the handshake is run to its end, checking that the peer's
    // certificate is valid for peerName; raises "Error getting SSL_connect"
    // (529) when it fails, takes longer than handshakeLimitMs (60 s by
    // default) or is stopped (the socket's stop descriptor became
    // readable). "Error getting SSL context" (450) when no TLS object can be
    // made.
    KLTransceiverConnection_SSLAddon(KLTransceiver* hub, const std::string& ownerName, const std::string& notifyName,
                                     const KLServerCallback_t& peerRecord, KLConnectionRemover remover,
                                     const KLTLSContext* context, std::shared_ptr<KLSocketIPvx> socket, bool serverSide,
                                     const std::string& peerName = std::string(),
                                     std::uint64_t timeoutMicroseconds = defaultTimeoutMicroseconds,
                                     int handshakeLimitMs = clientHandshakeMilliseconds);
    ~KLTransceiverConnection_SSLAddon() override;

    // Writes queued output through TLS; repeats a read that wanted the
    // socket to become writable instead, when one is pending.
    void send(KLSocketIPvx* socket) override;
    // Reads through TLS; repeats a write that wanted the socket to become
    // readable instead, when one is pending. The socket argument is not used:
    // the TLS object is bound to the descriptor.
    long receive(KLSocketIPvx* socket) override;

    KLConnectionFacts facts() const override;
    // Decrypted bytes wait in the TLS object, or the peer's end was read
    // behind data and is still to be reported.
    bool hasBufferedInput() const override;

    // Server side: a peer must finish its handshake within the time. A
    // handshake that has already ended runs no deadline: no further
    // handshake byte would come to end it.
    void armHandshakeDeadline(std::uint64_t microseconds);

protected:
    // Answers go out on the send job: TLS writes and reads share one session
    // under the busy lock, which the answering thread does not take.
    bool writesInline() const override { return false; }
    // Sends the close notice, then ends the socket's sending side.
    void endOutput(KLSocketIPvx& socket) override;

private:
    // Runs the client side's handshake to its end within limitMs; a stop
    // descriptor (the connecting endpoint's stop wake, -1 for none) that
    // becomes readable ends it at once.
    void runClientHandshake(int descriptor, int stopDescriptor, int limitMs);
    // Reads up to chunksPerCall chunks into the input; the receive result.
    long tlsRead();
    // Writes up to chunksPerCall chunks of queued output.
    void tlsWrite();
    // Server side, before the TLS object is made: reads what the header of
    // the peer's first record still lacks, and makes the object once it is
    // whole. A receive result: nothing (also once the object is made),
    // the peer's end, or a failure (bytes no TLS client sends included).
    long takeRecordHeader();
    // Server side: makes the TLS object over the header read so far and
    // takes the first handshake step; false when either fails.
    bool startSession();
    // Ends the handshake deadline once the handshake has completed.
    void noteHandshake();

    // Keeps the descriptor that the TLS object is bound to open as long as
    // this connection lives: a closed and reused descriptor number would
    // otherwise reach another peer.
    const std::shared_ptr<KLSocketIPvx> socket_;
    // Server side: the context the TLS object is made from.
    const KLTLSContext* context_ = nullptr;
    // Guarded by the busy lock, like everything the TLS object holds. Server
    // side: made by the first read or write.
    std::unique_ptr<KLTLSSession> session_;
    // Server side: the header of the peer's first record as far as it came,
    // before the TLS object is made. Guarded by the busy lock.
    char recordHeader_[KLTLSSession::recordHeaderSize] = {};
    std::uint8_t recordHeaderSize_ = 0;
    // The descriptor after a completed client handshake; -1 otherwise.
    int handshakeDescriptor_ = -1;
    // The bytes offered to the last TLS write: a write that must be repeated
    // is repeated with these. One buffer for the connection's life, filled
    // with whole records across queued entries (no short record between two
    // parts of an answer). Guarded by the busy lock.
    std::string pendingWrite_;
    // What the last write or read waits for (a read that waits for input
    // needs nothing: the receive job reads again when the socket is
    // readable). Written under the busy lock;
    // read by the socket jobs' readiness questions without it.
    std::atomic<bool> writeWantsRead_{false};
    std::atomic<bool> writeWantsWrite_{false};
    std::atomic<bool> readWantsWrite_{false};
    // The peer's end came in the same read as data: the data went to the
    // input, the end is reported by the next receive.
    std::atomic<bool> endPending_{false};
    // Set once the handshake has completed (which ends its deadline).
    std::atomic<bool> handshakeDone_{false};
};
