// KLTransceiverConnection: one live TCP connection as the rest of the system
// sees it: received bytes that a server takes, the queue of output waiting to
// be written (KLOutputQueue), the names of the parties to tell, the peer's
// description, and its phase (KLConnectionPhase), the one state that every
// thread looking at the connection's life reads.
// An accepted connection also carries the record of its request
// (exchange, requestStep) for the server that reads it.
// It does not own its socket: the hub keeps the socket beside it, hands it to
// receive and send, and lets the connection hold a weak reference so that the
// loop that queues an answer writes it at once (queueAnswer).
//
// Threads: the hub's receive loop that owns the connection calls receive
// (and so appendInput), and for an accepted connection also takeInput, the
// record of its request, the queueing operations
// (queueAnswer writes to the socket), close and the processing marks; others
// post to it (KLTransceiver::postToLoop). An outgoing endpoint's processing
// job takes its connection's input and queues its requests. The send job
// calls send for output the socket did not take at once; the housekeeping
// thread calls timedOut, closeWithDeadlineAnswer (which posts the answer to
// the loop) and closeNow; any thread reads the phase and the work marks.
// Writes to the socket happen under the output lock, so the send job and the
// loop never write at once and bytes leave in queued order; every write is
// non-blocking, so the lock is held only for the call. The input lock stays
// for an endpoint, whose input is appended by the loop and taken by its
// processing job.
//
// Bounds: input above inputLimit (unread, and what the server took but holds
// unparsed, such as pipelined requests read ahead) and queued output (file
// answers counted by their length) above outputLimit, or fileLimit files held
// open by queued answers, stop the receive loop
// from reading this connection until the server has parsed the input or the
// peer takes the output (TCP then pushes back on the peer). outputAboveBound() tells a
// server to take no further pipelined request; when the output drains below
// the bound the owner is told that input waits again.
#pragma once

#include "core/KLJobWithTimeout.h"
#include "core/KLSmallLock.h"
#include "core/KLStringBuf.h"
#include "core/KLTimeoutTimer.h"
#include "network/http/KLHttpLimits.h"
#include "network/KLPackedServerRecord.h"
#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLConnectionPhase.h"
#include "network/kltransceiver/KLExchange.h"
#include "network/kltransceiver/KLOutputQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class KLSocketIPvx;
class KLTransceiver;
class KLTransceiverConnection;

// Removes a connection from the hub by its job name; every creator gives one.
// A plain function: every connection carries it.
using KLConnectionRemover = void (*)(KLTransceiver&, KLTransceiverConnection*);
// Tells the owner of a connection that input waits on it; the server that
// makes a connection gives one, shared by all its connections, so that a
// connection holds no more than a pointer to it.
class KLInputWaitingListener {
public:
    virtual ~KLInputWaitingListener() = default;
    // onItsLoop: called by the receive loop that owns the connection, right
    // after its read (the input may be processed at once); otherwise from
    // anywhere.
    virtual void inputWaiting(KLTransceiverConnection& connection, bool onItsLoop) = 0;
};
using KLInputWaitingNotice = std::shared_ptr<KLInputWaitingListener>;

class KLTransceiverConnection : public KLJobWithTimeout, public std::enable_shared_from_this<KLTransceiverConnection> {
public:
    static constexpr std::uint64_t defaultTimeoutMicroseconds = KLHttpLimits{}.connectionTimeoutMicroseconds;
    static constexpr std::uint64_t lingerMicroseconds = KLHttpLimits::lingerMicroseconds;
    static constexpr std::size_t receiveChunk = 2048;
    // At most this much is offered to the socket per write call.
    static constexpr std::size_t sendChunk = 65536;
    static constexpr std::size_t inputLimit = KLHttpLimits::bufferedInput;
    static constexpr std::size_t outputLimit = KLHttpLimits::queuedOutput;
    static constexpr std::size_t fileLimit = KLHttpLimits::queuedFiles;

    // Results of receive other than a positive byte count.
    static constexpr long receivedEndOfInput = 0; // the peer shut its write side
    static constexpr long receivedNothing = -1;   // nothing to read now
    static constexpr long receiveFailed = -2;     // the connection is broken

    KLTransceiverConnection(KLTransceiver* hub, const std::string& ownerName, const std::string& notifyName,
                            const KLServerCallback_t& peerRecord, KLConnectionRemover remover,
                            std::uint64_t timeoutMicroseconds = defaultTimeoutMicroseconds);
    ~KLTransceiverConnection() override;

    // Joins the task unless it already is the connection's current one (the
    // answers of one connection share one task).
    void joinTaskOnce(const std::string& taskName);
    bool leaveCurrentJoinedTask(const std::string& taskName) override;
    // Also restarts the timeout while a request of this connection is being
    // processed, unless output has waited the whole timeout without a byte
    // taken by the peer; a connection being closed times out when its answer
    // stops draining (or its linger time ends).
    bool timedOut() override;

    // Forgets the input, the queued output and the current joined task.
    virtual void reset();
    // Closes after the answer: when output is queued or was written, the
    // connection drains its output, shuts its write side and lingers (reads
    // and drops what the peer still sends until it ends); otherwise it is
    // removed at once. Its life has ended either way.
    virtual void close();
    // Removes the connection now, dropping any queued output at once (the
    // files it holds are closed before this returns).
    virtual void closeNow();
    // Moves the caller's buffer into the queue and hands back a fresh one.
    virtual int queueOutput(std::unique_ptr<KLStringBuf>& buffer);
    virtual int queueOutputBytes(const char* bytes, std::size_t length, std::size_t& count);
    // For a variant that writes the queue its own way (TLS): appends copies
    // of the next queued bytes, across queued entries and read from queued
    // files, to text until it holds maximum bytes; nothing is consumed.
    // consumeOutput then removes the count that went out from the front.
    // Both take the output lock for the call, and both say whether the
    // queue was at or above its bound before (a server that saw it so waits
    // to be told when it drains).
    bool peekOutput(std::string& text, std::size_t maximum);
    bool consumeOutput(std::size_t count);
    // Queues one answer, its head and then its body (a buffer, then a file
    // range when file is set), as one step. When nothing of an earlier
    // answer was queued ahead of it and the connection writes inline (plain
    // sockets), the calling thread writes it at once; what the socket does
    // not take is left to the send job, which is woken.
    void queueAnswerText(std::string head, std::unique_ptr<KLStringBuf> body, const KLFileRange* file = nullptr);
    // The same with the head's unread bytes in a buffer (copied).
    void queueAnswer(std::unique_ptr<KLStringBuf> head, std::unique_ptr<KLStringBuf> body,
                     const KLFileRange* file = nullptr);
    // Writes what the socket takes of the queue now, then takes the steps
    // that follow (shutting down after the answer, removal of a broken one).
    virtual void send(KLSocketIPvx* socket);
    virtual int appendInput(const char* bytes, std::size_t length);
    // Reads at most one chunk: a positive count, or one of the results above.
    virtual long receive(KLSocketIPvx* socket);
    // The receive loop that owns the connection reads through this: what is
    // announced while it reads (its own input, output drained meanwhile) is
    // told to the owner once, after the read, as announced on its loop.
    long receiveOnItsLoop(KLSocketIPvx* socket);
    // Moves all unread input to the end of target.
    virtual int takeInput(KLStringBuf* target);
    // As takeInput, for an owner that may keep some of the bytes unparsed
    // (pipelined requests read ahead): what it takes still counts against
    // the input bound, as carried input, until setCarriedInput says how much
    // of it the owner holds after parsing.
    void takeInputToCarry(KLStringBuf* target);
    // The bytes of this connection's input that its owner holds unparsed;
    // when they fall so that the input is below its bound again, the receive
    // job reads on.
    void setCarriedInput(std::size_t bytes);
    std::size_t carriedInputSize() const { return carriedInput_; }
    // Client side (reportInputEnd): takes the input as takeInput does; true
    // when the peer's input has ended behind it, so that target now holds
    // everything the peer will send.
    bool takeInputToEnd(KLStringBuf* target);

    // The hub hands over the connection's socket when it registers it.
    void attachSocket(const std::shared_ptr<KLSocketIPvx>& socket);

    KLConnectionPhase phase() const { return phase_.get(); }
    // What the socket jobs decide from (KLConnectionPhase.h).
    virtual KLConnectionFacts facts() const;
    // Bytes already read from the socket but not yet handed out (TLS).
    virtual bool hasBufferedInput() const { return false; }

    // The thread that processes the connection (its receive loop, or an
    // endpoint's processing job) marks the time it works on its input.
    void beginProcessing();
    void endProcessing();
    // The hub's receive loop that reads this connection, and the token by
    // which that loop knows it (unique in the hub); set by the hub before it
    // registers the connection, fixed after.
    void setReceiveLoop(std::uint32_t index, std::uint64_t token)
    {
        receiveLoop_ = index;
        loopToken_ = token;
    }
    std::size_t receiveLoop() const { return receiveLoop_; }
    std::uint64_t loopToken() const { return loopToken_; }

    // The record of the request on this connection, for its owner server
    // (KLExchange): only the receive loop that owns the connection touches
    // it (an accepted connection's requests are read, answered and settled
    // there), so it needs no lock. Its step is kept with the connection's
    // other work (requestStep), where every thread reads it.
    KLExchange& exchange() { return exchange_; }
    // The step of the request on this connection. While it holds the
    // connection (holdsConnection: from the delivery until the next request
    // is being read) the connection counts as busy. Changed only by the
    // owning loop.
    KLExchangeStep requestStep() const { return stepOf(work_.load()); }
    void setRequestStep(KLExchangeStep step);

    // The hub removes the connection: its life is over (Done) before
    // anyone is told, and a server starts no new message for it.
    void markRemoved() { phase_.advanceToward(KLConnectionPhase::Done); }
    bool isRemoved() const { return phase_.get() == KLConnectionPhase::Done; }

    // The peer has ended its input: no more reading. A lingering connection
    // is then done.
    void markInputEnded();
    // Client side: the end of the peer's input is news for the reader (an
    // answer may be framed by it). When it comes, the owner is told that
    // input waits, and the connection stays until the reader has taken the
    // input up to the end (takeInputToEnd). Set before it is registered.
    void reportInputEnd() { reportsInputEnd_ = true; }
    // How the owner is told that input waits, given by the server that made
    // the connection, before it is registered. Without one the owner is told
    // through the bus (KLJobMessageInputWaiting).
    void tellOwnerBy(KLInputWaitingNotice notice) { ownerNotice_ = std::move(notice); }
    // Closed after the answer, the answer still going out or lingering.
    bool closeRequested() const;
    // The closing connection's output is out: shut its write side, linger.
    // Once only; later calls do nothing.
    void finishOutput(KLSocketIPvx& socket);
    // A write failed for good (the peer is gone): the connection is done and
    // the socket jobs remove it.
    void markBroken();
    // The processing side takes no further pipelined request while true:
    // the queued output is at its bound in bytes, or in files held open.
    bool outputAboveBound() const { return queuedOutput_ >= outputLimit || queuedFiles_ >= fileLimit; }
    // Bytes that may still be read before the input (unread and carried)
    // reaches its bound.
    std::size_t inputRoom() const;

    // What a deadline bounds: a handshake that must finish, a request's
    // header block or its body that must have arrived.
    enum class DeadlineKind : std::uint8_t { Handshake, Header, Body };
    // A deadline that no activity extends: once it passes, the connection
    // counts as timed out. Arming a running deadline of the same kind keeps
    // it; arming another kind starts it afresh.
    void armDeadline(std::uint64_t microseconds, DeadlineKind kind = DeadlineKind::Handshake);
    void disarmDeadline();
    // The header block of the first request must be complete this long
    // after the accept, whatever comes before it (a handshake, silence, a
    // trickle); a peer that misses it, or a later request's deadline, is
    // told so by the owner server (answerMissedDeadline) before the
    // connection closes. Called before the connection is registered.
    void startFirstRequestDeadline(std::uint64_t microseconds);
    void endFirstRequestDeadline() { firstRequestArmed_ = false; }
    // An accepted request connection that no request holds: nothing of a
    // request has come since the last answer, or only part of a header block
    // (or of the TLS handshake before it); nothing is being processed, no
    // body is under way and nothing waits to go out. Such a connection may be
    // closed to make room for a newcomer: a half-sent head is no claim on a
    // place, or one byte a peer would hold one for good.
    bool evictable() const;
    // When startFirstRequestDeadline was called (steady nanoseconds).
    std::int64_t acceptedAt() const { return acceptedAt_; }
    // The connection moved a step forward now: a handshake message of its
    // peer was taken whole or answered, or its request changed step (a
    // whole header block came, an answer went out). Any thread.
    void noteProgress();
    // Where an evictable connection stands in the order of eviction: its
    // tier, then (oldest first) its last step forward, or its accept when it
    // made none. Pure, for a table.
    struct EvictionKey {
        KLEvictionTier tier = KLEvictionTier::Stalled;
        std::int64_t since = 0;
    };
    static EvictionKey evictionKey(std::int64_t acceptedAt, std::int64_t progressAt, std::int64_t now,
                                   const KLHttpLimits& limits);
    EvictionKey evictionKey(std::int64_t now, const KLHttpLimits& limits) const
    {
        return evictionKey(acceptedAt_, progressAt_.load(std::memory_order_relaxed), now, limits);
    }
    // For a connection that timed out: when it missed a request deadline
    // and nothing of an answer is under way, has the owner server answer it
    // as every answer goes out (dated and logged) and closes after it (the
    // peer learns why), on the receive loop that owns the connection; true
    // when that was posted there.
    bool closeWithDeadlineAnswer();

    const std::string& ownerName() const { return *ownerName_; }
    const std::string& notifyName() const { return *notifyName_; }
    std::string currentTaskName() const { return currentJoinedTask(); }
    // The peer record, packed, shared by the messages read from this
    // connection: a request takes it without a copy, and only a reader that
    // wants every value (a script's environment) unpacks it.
    const std::shared_ptr<const KLPackedServerRecord>& sharedPeerRecord() const { return peerRecord_; }
    // One value of the peer record ("" when it has none), read in place:
    // valid while the connection lives, whose record never changes.
    std::string_view peerValue(std::string_view key) const { return peerRecord_->value(key); }
    bool hasInput() const { return (work_.load() & InputWaiting) != 0; }
    bool hasOutput() const { return (work_.load() & OutputQueued) != 0; }
    std::size_t unreadInputSize() const { return unreadInput_; }
    std::size_t queuedOutputSize() const { return queuedOutput_; }
    // Files the output queue holds open now.
    std::size_t openOutputFiles();
    // Bytes of buffer storage held on the heap: the input not yet taken
    // and the output queue's room. None while the
    // connection waits for its next request, with nothing unread and
    // nothing queued.
    std::size_t bufferStorage();
    // The same as last mirrored, without the output lock.
    std::size_t queuedFileCount() const { return queuedFiles_; }
    // Since when (steady nanoseconds) the peer has taken nothing of the
    // queued output; 0 with none queued.
    std::int64_t outputStalledSince() const { return outputStalledSince_; }
    KLTransceiver* hub() const { return hub_; }

protected:
    // Tells the owner that input is waiting: through the notice its server
    // gave, or KLJobMessageInputWaiting for an owner that gave none.
    void postDataArrived();
    // Whether the thread that queues an answer may write it (the TLS variant
    // writes only on its send job).
    virtual bool writesInline() const { return true; }
    // Ends our side of the stream once the answer is out: the peer reads
    // the end of input after it. The TLS variant sends its close notice
    // first.
    virtual void endOutput(KLSocketIPvx& socket);

    // What one write did, for the steps after it (taken with no lock held).
    struct WriteResult {
        std::size_t sent = 0;
        bool failed = false;
        bool wasAboveBound = false;
        // Whether the queue was first found cut short, when the write saw it
        // under the output lock (unset: afterWrite looks).
        std::optional<bool> cutShort;
    };
    // Under the output lock: writes what the socket takes.
    WriteResult writeLocked(KLSocketIPvx& socket);
    // After a write, with no lock held: a broken connection is done, a file
    // that ended early closes the connection, a closing one whose output is
    // out shuts down, and output that fell below the bound wakes the reader
    // and the owner.
    void afterWrite(KLSocketIPvx* socket, const WriteResult& result);
    // Wakes the receive job when its decision for this connection is now to
    // remove it (a half-closed peer's work is done, or the connection is).
    void wakeReceiverToRemove();
    // Under the output lock: the atomics that mirror the queue.
    void syncOutputLocked();
    // Under the output lock: the queue is at its bound (outputAboveBound).
    bool aboveBoundLocked() const;
    // Under the output lock: true once, when the queue was first found cut
    // short (the caller then closes the connection, with no lock held).
    bool takeCutShortLocked();
    // count bytes went out: a closing connection keeps draining as long as
    // they do.
    void outputSent(std::size_t count);

private:
    void removeFromHub();
    // Takes the unread input (takeInput), counting it as carried when asked.
    void moveInput(KLStringBuf* target, bool carry);
    std::shared_ptr<KLSocketIPvx> ownSocket();
    // The first request's deadline, or a header or body deadline, passed.
    bool missedRequestDeadline() const;

    // Shared with every other connection of the same server
    // (klsharedname): a waiting connection carries no copy of them.
    const std::shared_ptr<const std::string> ownerName_;
    const std::shared_ptr<const std::string> notifyName_;
    KLTransceiver* const hub_;
    const KLConnectionRemover remover_;
    const std::shared_ptr<const KLPackedServerRecord> peerRecord_;
    // Set before registration, read-only after.
    KLInputWaitingNotice ownerNotice_;
    // While the owning loop reads (receiveOnItsLoop): Reading, or Announced
    // once something was announced meanwhile.
    enum LoopRead : std::uint8_t { NotReading, Reading, Announced };
    std::uint64_t loopToken_ = 0;
    std::uint32_t receiveLoop_ = 0;
    // The one-byte fields sit side by side: every connection has them, and
    // the object keeps no gaps.
    std::atomic<std::uint8_t> loopRead_{NotReading};

    // Guards input_. Small: every connection has one, and only the loop
    // that reads and the job that takes the input ever meet at it.
    KLSmallLock inputLock_;
    // Received bytes not yet taken; no storage while there are none.
    std::string input_;
    std::atomic<std::size_t> unreadInput_{0};
    // Input the owner took and holds unparsed (setCarriedInput); counts
    // against inputLimit with the unread input. Changed by the owner only.
    std::atomic<std::size_t> carriedInput_{0};
    // unreadInput_ + carriedInput_, for inputRoom; moved by differences
    // only, so that the owner's carried count needs no lock.
    std::atomic<std::size_t> heldInput_{0};

    // Guards output_, cutShortSeen_ and socket_; held for the writes too,
    // each of which is non-blocking. Small: every connection has one, and
    // only its loop and the send job ever meet at it.
    KLSmallLock outputLock_;
    bool cutShortSeen_ = false;
    KLOutputQueue output_;
    std::weak_ptr<KLSocketIPvx> socket_;
    std::atomic<std::size_t> queuedOutput_{0};
    // Counted in the process's descriptor account (syncOutputLocked).
    std::atomic<std::size_t> queuedFiles_{0};
    std::atomic<std::int64_t> outputStalledSince_{0};
    // Bytes ever written: a connection that wrote an answer lingers when it
    // closes, so the close resets nothing away.
    std::atomic<std::uint64_t> bytesWritten_{0};

    // Only the owning receive loop touches it (exchange()).
    KLExchange exchange_;

    // Runs while a closed connection drains its answer, then while it lingers.
    KLTimeoutTimer closingTimer_;
    // Runs while deadlineArmed_ (armDeadline); deadlineKind_ says for what.
    KLTimeoutTimer deadline_;
    // Runs from the accept until the first request's header block is
    // complete (startFirstRequestDeadline), while firstRequestArmed_.
    KLTimeoutTimer firstRequest_{0};
    std::int64_t acceptedAt_ = 0;
    // The last noteProgress (steady nanoseconds; 0: none yet).
    std::atomic<std::int64_t> progressAt_{0};

    // The one-byte fields from here on sit side by side.
    KLConnectionPhaseCell phase_;
    // What the connection still has to do besides its phase, and the step
    // of its request, as one atomic value: every reader (the socket jobs'
    // facts, the timeouts, the idle check) sees one moment of it, whatever
    // order other threads change its parts in.
    enum WorkMark : std::uint8_t {
        // Unread input waits for the owner.
        InputWaiting = 1,
        // The input ended and the reader has not yet taken it up to the end.
        EndUnseen = 2,
        // A work item of the owner runs for it (beginProcessing).
        WorkItemRunning = 4,
        // Output waits to be written (mirrors the queue, under the output
        // lock).
        OutputQueued = 16,
    };
    // The request's step in the top bits (Reading is 0: a connection with
    // no work at all reads as 0).
    static constexpr unsigned stepShift = 5;
    static constexpr std::uint8_t stepBits = 0xE0;
    static KLExchangeStep stepOf(std::uint8_t work) { return static_cast<KLExchangeStep>(work >> stepShift); }
    // A work item runs for it or its request holds it.
    static bool busy(std::uint8_t work) { return (work & WorkItemRunning) != 0 || holdsConnection(stepOf(work)); }
    void setWorkMark(WorkMark mark, bool set);
    bool beingProcessed() const { return busy(work_.load()); }
    std::atomic<std::uint8_t> work_{0};
    std::atomic<bool> reportsInputEnd_{false};
    // Set while deadline_ runs; deadlineKind_ says which.
    std::atomic<bool> deadlineArmed_{false};
    std::atomic<DeadlineKind> deadlineKind_{DeadlineKind::Handshake};
    // Set while firstRequest_ runs.
    std::atomic<bool> firstRequestArmed_{false};
    // Set before registration, read-only after: an accepted connection of a
    // request server (startFirstRequestDeadline).
    bool servesRequests_ = false;
};
