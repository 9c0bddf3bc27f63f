// KLTransceiverConnection: one live TCP connection as the rest of the system
// sees it: received bytes that a server takes, a queue of output that the send
// job drains, the names of the parties to tell, and the peer's description.
// It does not own its socket: the hub keeps the socket beside it and hands it
// to receive and send. The TLS variant overrides receive, send and the
// readiness questions (wantsRead, wantsWrite, hasBufferedInput).
//
// Threads: the receive job calls receive (and so appendInput); the send job
// calls send and the flush steps; a server's buffer-processing job calls
// takeInput, queueOutput, close, reset and the processing marks; the
// housekeeping thread calls timedOut and closeNow. The receive and send jobs
// work on one connection at once and share no lock.
//
// Bounds: unread input above inputLimit and queued output above outputLimit
// stop the receive job from reading this connection until the server takes
// the input or the peer takes the output (TCP then pushes back on the peer).
#pragma once

#include "core/KLJobWithTimeout.h"
#include "core/KLStringBuf.h"
#include "core/KLTimeoutTimer.h"
#include "network/KLServerCallback.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class KLSocketIPvx;
class KLTransceiver;
class KLTransceiverConnection;

// Removes a connection from the hub by its job name; every creator gives one.
using KLConnectionRemover = std::function<void(KLTransceiver&, KLTransceiverConnection*)>;

// Produces the next block of a long answer while the socket drains: appends at
// most one block to the buffer; returns false once nothing more will come
// (the bytes appended in that call are still sent). Called on the send job.
using KLOutputSource = std::function<bool(KLStringBuf& block)>;

class KLTransceiverConnection : public KLJobWithTimeout,
                                public std::enable_shared_from_this<KLTransceiverConnection> {
public:
    static constexpr std::uint64_t defaultTimeoutMicroseconds = 115000000;
    // How long a connection that was closed after its answer waits for the
    // peer's end of input (discarding what it sends) before it is dropped.
    static constexpr std::uint64_t lingerMicroseconds = 2000000;
    static constexpr std::size_t receiveChunk = 2048;
    // At most this much is copied per send (peekOutput).
    static constexpr std::size_t sendChunk = 65536;
    static constexpr std::size_t inputLimit = 1 << 20;
    static constexpr std::size_t outputLimit = 1 << 20;

    // Results of receive other than a positive byte count.
    static constexpr long receivedEndOfInput = 0;  // the peer shut its write side
    static constexpr long receivedNothing = -1;    // nothing to read now
    static constexpr long receiveFailed = -2;      // the connection is broken

    KLTransceiverConnection(KLTransceiver* hub, const std::string& ownerName,
                            const std::string& notifyName, const KLServerCallback_t& peerRecord,
                            KLConnectionRemover remover,
                            std::uint64_t timeoutMicroseconds = defaultTimeoutMicroseconds);
    ~KLTransceiverConnection() override;

    bool joinJoinedTask(const std::string& taskName) override;
    bool leaveCurrentJoinedTask(const std::string& taskName) override;
    // Also restarts the timeout while a request of this connection is being
    // processed; a connection being closed times out when its answer stops
    // draining (or its linger time ends).
    bool timedOut() override;

    // Forgets the input, the queued output and the current joined task.
    virtual void reset();
    // Closes after the answer: with output queued, the connection is marked,
    // its output is sent, then its write side is shut down and it is removed.
    // With nothing queued it is removed at once. Clears the alive flag.
    virtual void close();
    // Removes the connection now, dropping any queued output.
    virtual void closeNow();
    // Moves the caller's buffer into the queue and hands back a fresh one.
    virtual int queueOutput(std::unique_ptr<KLStringBuf>& buffer);
    virtual int queueOutputBytes(const char* bytes, std::size_t length, std::size_t& count);
    // Queues a producer of further output behind what is queued now.
    virtual void queueOutputSource(KLOutputSource source);
    // Appends a copy of at most maximum unread bytes of the head buffer.
    virtual void peekOutput(std::string& text, std::size_t maximum = sendChunk);
    // Removes up to count bytes from the head buffer (never from later ones).
    virtual void consumeOutput(std::size_t count);
    // Sends what the socket takes of the head of the queue.
    virtual void send(KLSocketIPvx* socket);
    virtual int appendInput(const char* bytes, std::size_t length);
    // Reads at most one chunk: a positive count, or one of the results above.
    virtual long receive(KLSocketIPvx* socket);
    // Moves all unread input to the end of target.
    virtual int takeInput(KLStringBuf* target);

    // What the socket jobs ask before each pass.
    virtual bool wantsRead() const;
    virtual bool wantsWrite() const;
    // Bytes already read from the socket but not yet handed out (TLS).
    virtual bool hasBufferedInput() const { return false; }

    // A server marks the time it works on a request of this connection.
    void beginProcessing();
    void endProcessing();

    // The peer has ended its input: no more reading.
    void markInputEnded();
    bool inputEnded() const { return inputEnded_; }
    // Input ended, nothing unread, nothing being processed, nothing to send:
    // the connection has done all it can and may be removed.
    bool finished() const;
    // Marked by close; the answer is still going out.
    bool closeRequested() const { return closeRequested_; }
    // The answer went out and the write side is shut down.
    bool lingering() const { return lingering_; }
    // Called by the send job once the queue of a closing connection is empty.
    void startLingering();
    // A send failed for good (the peer is gone): the socket jobs remove the
    // connection. The TLS variant marks it too.
    void markBroken() { broken_ = true; }
    bool isBroken() const { return broken_; }

    const std::string& ownerName() const { return ownerName_; }
    const std::string& notifyName() const { return notifyName_; }
    std::string currentTaskName();
    const KLServerCallback_t& peerRecord();
    bool hasInput() const { return hasInput_; }
    bool hasOutput() const { return hasOutput_; }
    std::size_t unreadInputSize() const { return unreadInput_; }
    std::size_t queuedOutputSize() const { return queuedOutput_; }
    KLTransceiver* hub() const { return hub_; }

protected:
    // Tells the owner that input is waiting (job message code 8).
    void postDataArrived();
    // Fills the first producer in the queue when its buffer ran empty and
    // the bytes ahead of it are less than maximum. Called by the sending job
    // before it gathers output (variants that send their own way call it too).
    void refillNext(std::size_t maximum);
    // Appends copies of the queued bytes, across buffers, up to maximum; stops
    // behind a producer that may add more.
    void gatherOutput(std::string& text, std::size_t maximum);
    // Removes count bytes from the front of the queue, across buffers.
    void consumeGathered(std::size_t count);
    // count bytes went out: a connection closing after its answer keeps
    // draining as long as they do.
    void outputSent(std::size_t count);

private:
    struct OutputEntry {
        std::unique_ptr<KLStringBuf> buffer;
        // Null for plain buffers. Shared, not copied, while it produces: a
        // producer keeps its position between calls.
        std::shared_ptr<KLOutputSource> source;
    };

    void removeFromHub();
    // Under the output lock: drops empty plain buffers at the head; false
    // (and has-output cleared) when the queue is then empty.
    bool dropEmptyHeadLocked();

    const std::string ownerName_;
    const std::string notifyName_;
    KLTransceiver* const hub_;
    const KLConnectionRemover remover_;
    const KLServerCallback_t peerRecord_;

    // Guards input_.
    std::mutex inputLock_;
    KLStringBuf input_;
    std::atomic<bool> hasInput_{false};
    std::atomic<std::size_t> unreadInput_{0};

    // Guards output_.
    std::mutex outputLock_;
    std::deque<OutputEntry> output_;
    std::atomic<bool> hasOutput_{false};
    std::atomic<std::size_t> queuedOutput_{0};

    // Guarded by the busy lock.
    std::string currentTaskName_;

    std::atomic<int> processing_{0};
    std::atomic<bool> inputEnded_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> lingering_{false};
    std::atomic<bool> broken_{false};
    // Set by close: the connection's life has ended (it no longer counts as
    // alive, whatever its inactivity timer says).
    std::atomic<bool> closed_{false};
    // Runs while a closed connection drains its answer, then while it lingers.
    KLTimeoutTimer closingTimer_;
};
