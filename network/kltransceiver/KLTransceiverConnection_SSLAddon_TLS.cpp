// KLTransceiverConnection_SSLAddon: see the header.
#include "network/kltransceiver/KLTransceiverConnection_SSLAddon.h"

#include "core/KLException.h"
#include "network/KLSocketIPvx.h"
#include "network/tls/KLTLSContext.h"
#include "network/tls/KLTLSSession.h"
#include "platform/KLPlatformSocket.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

KLTransceiverConnection_SSLAddon::KLTransceiverConnection_SSLAddon(
    KLTransceiver* hub, const std::string& ownerName, const std::string& notifyName,
    const KLServerCallback_t& peerRecord, KLConnectionRemover remover, const KLTLSContext* context,
    std::shared_ptr<KLSocketIPvx> socket, bool serverSide, const std::string& peerName,
    std::uint64_t timeoutMicroseconds, int handshakeLimitMs)
    : KLTransceiverConnection(hub, ownerName, notifyName, peerRecord, std::move(remover), timeoutMicroseconds),
      socket_(std::move(socket))
{
    const int descriptor = socket_ ? socket_->descriptor() : -1;
    if (!serverSide) {
        session_ = std::make_unique<KLTLSSession>(context, descriptor, serverSide);
        session_->expectPeerName(peerName);
        runClientHandshake(descriptor, socket_ ? socket_->stopDescriptor() : -1, handshakeLimitMs);
        return;
    }
    // The server's TLS object is made once the header of the peer's first
    // record has arrived whole: a peer that connects and says nothing, or
    // sends a few bytes and stops, costs no more than a plain one. The
    // library would keep its read and handshake buffers for such a peer.
    if (context == nullptr || !socket_)
        throw KLException("Error getting SSL context", 450, "src");
    context_ = context;
}

long KLTransceiverConnection_SSLAddon::takeRecordHeader()
{
    // Only what the header still lacks: the rest of the record stays in the
    // socket for the TLS object.
    std::size_t received = 0;
    socket_->Receive(recordHeader_ + recordHeaderSize_, KLTLSSession::recordHeaderSize - recordHeaderSize_, received);
    switch (socket_->lastReceiveState()) {
    case KLSocketIPvx::ReceiveState::Data:
        break;
    case KLSocketIPvx::ReceiveState::Nothing:
        return receivedNothing;
    case KLSocketIPvx::ReceiveState::Closed:
        return receivedEndOfInput;
    case KLSocketIPvx::ReceiveState::Failed:
        return receiveFailed;
    }
    recordHeaderSize_ = static_cast<std::uint8_t>(recordHeaderSize_ + received);
    switch (KLTLSSession::judgeRecordStart(std::string_view(recordHeader_, recordHeaderSize_))) {
    case KLTLSRecordStart::incomplete:
        return receivedNothing;
    case KLTLSRecordStart::notTLS:
        return receiveFailed;
    case KLTLSRecordStart::handshake:
        break;
    }
    return startSession() ? receivedNothing : receiveFailed;
}

bool KLTransceiverConnection_SSLAddon::startSession()
{
    try {
        session_ = std::make_unique<KLTLSSession>(context_, socket_->descriptor(), true,
                                                  std::string_view(recordHeader_, recordHeaderSize_));
    } catch (const KLException&) {
        return false;
    }
    // Each handshake step earns the connection a later place in the order
    // of eviction, marked before our answer reaches the peer: a client
    // thinking over its next flight is not mistaken for a stalled peer.
    session_->onHandshakeProgress([this] { noteProgress(); });
    // The first step takes the header read so far and what followed it in
    // the socket; the reads that follow carry the handshake on.
    switch (session_->handshake()) {
    case KLTLSStatus::wantWrite:
        readWantsWrite_ = true;
        return true;
    case KLTLSStatus::failed:
    case KLTLSStatus::closed:
        return false;
    default:
        return true;
    }
}

KLTransceiverConnection_SSLAddon::~KLTransceiverConnection_SSLAddon()
{
    // Before anything of this object goes: the bus calls through the
    // virtual table, which every destructor on the way down rewrites.
    detachFromBus();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    session_.reset();
}

void KLTransceiverConnection_SSLAddon::runClientHandshake(int descriptor, int stopDescriptor, int limitMs)
{
    const std::int64_t start = klplatform::steadyNanoseconds();
    const auto limit = std::chrono::milliseconds(limitMs);
    // Each wait also watches the stop descriptor: a stop ends the handshake
    // at once instead of after its limit.
    std::vector<klplatform::PollEntry> entries(stopDescriptor >= 0 ? 2 : 1);
    if (stopDescriptor >= 0) {
        entries[1].fd = stopDescriptor;
        entries[1].wantRead = true;
    }
    auto stopped = [&] { return stopDescriptor >= 0 && entries[1].readable; };
    for (;;) {
        if (std::chrono::nanoseconds(klplatform::steadyNanoseconds() - start) >= limit)
            throw KLException("Error getting SSL_connect", 529, "src");
        entries[0] = klplatform::PollEntry{};
        entries[0].fd = descriptor;
        switch (session_->handshake()) {
        case KLTLSStatus::ok:
            handshakeDescriptor_ = descriptor;
            return;
        case KLTLSStatus::wantRead: {
            entries[0].wantRead = true;
            if (klplatform::pollEntries(entries, handshakeReadWaitMilliseconds) < 0)
                throw KLException("Error getting SSL read", 504, "src");
            if (stopped())
                throw KLException("Error getting SSL_connect", 529, "src");
            break;
        }
        case KLTLSStatus::wantWrite: {
            // Waits for what the TLS object asked for: room to write.
            entries[0].wantWrite = true;
            if (klplatform::pollEntries(entries, handshakeWriteWaitMilliseconds) <= 0 || stopped())
                throw KLException("Error getting SSL write", 519, "src");
            break;
        }
        default:
            // Includes a peer whose certificate does not verify.
            throw KLException("Error getting SSL_connect", 529, "src");
        }
    }
}

long KLTransceiverConnection_SSLAddon::receive(KLSocketIPvx*)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    if (endPending_)
        return receivedEndOfInput;
    if (writeWantsRead_ && !readWantsWrite_) {
        tlsWrite();
        // A repeated write that failed ends the connection now.
        return phase() == KLConnectionPhase::Done ? receiveFailed : receivedNothing;
    }
    return tlsRead();
}

void KLTransceiverConnection_SSLAddon::send(KLSocketIPvx*)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    if (readWantsWrite_) {
        // A repeated read that failed ends the connection now, not at the
        // next readable event.
        if (tlsRead() == receiveFailed)
            markBroken();
        return;
    }
    tlsWrite();
}

long KLTransceiverConnection_SSLAddon::tlsRead()
{
    readWantsWrite_ = false;
    if (!session_) {
        const long started = takeRecordHeader();
        if (!session_ || started != receivedNothing)
            return started;
    }
    std::string input;
    char chunk[tlsChunk];
    long result = receivedNothing;
    // Decrypted input counts against the input bound like plain input: past
    // the room left, it waits in the TLS object (at most the rest of one
    // record) and the socket is not read. A closing connection drops what
    // it reads.
    const std::size_t room = closeRequested() ? std::numeric_limits<std::size_t>::max() : inputRoom();
    for (int i = 0; i < chunksPerCall && input.size() < room; ++i) {
        std::size_t got = 0;
        const std::size_t want = std::min(sizeof chunk, room - input.size());
        const KLTLSStatus status = session_->read(chunk, want, got);
        if (status == KLTLSStatus::ok) {
            input.append(chunk, got);
            // With read-ahead off a short chunk ends what the socket held.
            if (got < want && !session_->hasPending())
                break;
            continue;
        }
        // A read that wants input is read again when the socket is readable.
        if (status == KLTLSStatus::wantWrite)
            readWantsWrite_ = true;
        else if (status == KLTLSStatus::closed)
            result = receivedEndOfInput;
        else if (status != KLTLSStatus::wantRead)
            result = receiveFailed;
        break;
    }
    // Before the input is handed on: the server may start the header
    // deadline of its first request.
    noteHandshake();
    if (input.empty())
        return result;
    if (result == receivedEndOfInput)
        endPending_ = true;
    // A connection closed after its answer only drains what the peer still
    // sends.
    if (!closeRequested())
        appendInput(input.data(), input.size());
    return static_cast<long>(input.size());
}

void KLTransceiverConnection_SSLAddon::armHandshakeDeadline(std::uint64_t microseconds)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    armDeadline(microseconds);
    noteHandshake();
}

void KLTransceiverConnection_SSLAddon::noteHandshake()
{
    if (handshakeDone_ || !session_ || !session_->handshakeDone())
        return;
    handshakeDone_ = true;
    disarmDeadline();
}

void KLTransceiverConnection_SSLAddon::tlsWrite()
{
    // Whether the output was at or above its bound before it shrank: asked
    // at each step that drops bytes, since an answer queued meanwhile may
    // have lifted it above (a server that saw it so waits for the drain to
    // be told).
    WriteResult result;
    // Before the peer's first record there is no session to write through,
    // and nothing could be said to it.
    if (!session_)
        result.failed = hasOutput();
    for (int i = 0; session_ && !result.failed && i < chunksPerCall; ++i) {
        if (writeWantsRead_ || writeWantsWrite_) {
            // A repeated write must offer the same bytes again.
            writeWantsRead_ = false;
            writeWantsWrite_ = false;
        } else {
            // Whole records across the queued entries: the head of an
            // answer and the start of its body (read from its file) share
            // one record, and no short record falls between blocks.
            pendingWrite_.clear();
            if (peekOutput(pendingWrite_, tlsChunk))
                result.wasAboveBound = true;
        }
        if (pendingWrite_.empty())
            break;
        std::size_t written = 0;
        const KLTLSStatus status = session_->write(pendingWrite_.data(), pendingWrite_.size(), written);
        if (status == KLTLSStatus::ok) {
            if (consumeOutput(written))
                result.wasAboveBound = true;
            result.sent += written;
            if (written < pendingWrite_.size())
                break;
            continue;
        }
        if (status == KLTLSStatus::wantRead)
            writeWantsRead_ = true;
        else if (status == KLTLSStatus::wantWrite)
            writeWantsWrite_ = true;
        else
            result.failed = true;
        break;
    }
    afterWrite(socket_.get(), result);
}

KLConnectionFacts KLTransceiverConnection_SSLAddon::facts() const
{
    KLConnectionFacts facts = KLTransceiverConnection::facts();
    facts.inputBuffered = hasBufferedInput();
    facts.transportWantsRead = writeWantsRead_;
    facts.transportWantsWrite = readWantsWrite_ || writeWantsWrite_;
    return facts;
}

bool KLTransceiverConnection_SSLAddon::hasBufferedInput() const
{
    if (endPending_)
        return true;
    auto* self = const_cast<KLTransceiverConnection_SSLAddon*>(this);
    std::lock_guard<std::recursive_mutex> lock(self->busyLock());
    return session_ && session_->hasPending();
}

void KLTransceiverConnection_SSLAddon::endOutput(KLSocketIPvx& socket)
{
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        if (session_)
            session_->shutdown();
    }
    KLTransceiverConnection::endOutput(socket);
}
