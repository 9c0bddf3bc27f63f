// KLTransceiverServer: the base of every server object (listening servers,
// client-side endpoints, the outgoing pool). It gives a server its identity
// towards its owner and the hub, its event callback, and its
// buffer-processing jobs that take work items (connection name, owner name)
// queued when data arrived and call receive for each. A server has one such
// job unless its class asks for more (setProcessingJobs); a connection's
// items always go to the same job (chosen by a hash of its name). A server
// that processes on the reading thread (processesOnReadingThread, the
// listening HTTP servers) has no such job: the hub's receive loop that owns
// a connection calls receive right after its read, and what other threads
// announce for the connection is posted to that loop (processOnItsLoop), so
// its input is processed by that one thread, in order, while different
// connections are processed side by side on their loops.
//
// Threads: dataArrived/enqueueWork run on the thread that announced the
// input (a receive loop, the send job, the bus delivery thread); receive and
// sendTo run on the connection's receive loop (listening servers; others
// post to it through onItsLoop) or the endpoint's buffer-processing job,
// with no server lock held; the housekeeping thread calls timedOut and
// notifyName; halt and the destructor run on whichever thread drops the
// server (the main thread at shutdown). What is fixed once the server runs
// (its hub, a listening server's id, its handler) is read without a lock,
// and a notice enters the server through one atomic count. Lock order: busy
// lock, then queueLock; wakeLock is never held together with another lock of
// the server.
//
// Teardown: every concrete class calls halt() first in its destructor, and the
// hub calls it before it drops a server, so no job of the server runs while
// members it uses are destroyed. Event 2 is reported by this destructor.
#pragma once

#include "core/KLJobWithTimeout.h"
#include "network/http/KLHttpLimits.h"
#include "network/http/KLProtocolTables.h"
#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class KLFendalScheduler2;
struct KLJobMessage;
class KLTransceiver;
class KLTransceiverClient;
class KLTransceiverConnection;
class KLXHeader;

class KLTransceiverServer : public KLJobWithTimeout {
public:
    static constexpr std::uint64_t defaultTimeoutMicroseconds = KLHttpLimits{}.endpointTimeoutMicroseconds;

    KLTransceiverServer(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                        const std::string& serverId, const std::string& notifyName, const KLServerCallback& callback);
    ~KLTransceiverServer() override;

    bool handleMessage(KLJobMessage& message) override;
    // Never true for a listening server; an endpoint ends after its timeout
    // (or when it was marked not alive) and stays ended.
    bool timedOut() override;

    // Handles one work item; the base does nothing.
    virtual void receive(const std::string& connectionName, const std::string& ownerName);
    // The same for a work item whose connection the caller holds (null when
    // it is gone): a protocol class takes it as it is instead of finding it
    // again. The base calls receive.
    virtual void receiveFrom(const std::shared_ptr<KLTransceiverConnection>& connection,
                             const std::string& connectionName, const std::string& ownerName);
    // Writes a message to a connection; the base leaves the message's joined
    // task and reports failure.
    virtual bool send(const std::string& connectionName, const std::shared_ptr<KLXHeader>& message);
    // The same, to a connection the caller found; the base calls send.
    virtual bool sendTo(KLTransceiverConnection& connection, const std::shared_ptr<KLXHeader>& message);
    // The request handler, while a request of the connection is delivered to
    // it, says that it answers later from another thread (true when the
    // server waits for that answer; the base never does, and the handler
    // must answer now).
    virtual bool deferAnswer(const std::string& connectionName);
    // Whether the request being delivered on the connection has been
    // answered, or its answer comes later; the base never knows.
    virtual bool answerUnderway(const std::string& connectionName);
    // The peer of a connection of this server missed a request deadline,
    // and nothing of an answer is under way: a protocol class tells it so
    // with an answer that goes out as every answer does (through send); the
    // connection closes after it. The base says nothing. Runs on the
    // housekeeping thread.
    virtual void answerMissedDeadline(KLTransceiverConnection&) {}
    virtual void stop();
    virtual bool attachSender(KLTransceiver* sender);
    virtual void detachSender(KLTransceiver* sender);
    // The base only wakes the buffer-processing job; protocol classes queue
    // a work item first (enqueueWork).
    virtual void dataArrived(const std::string& connectionName);
    // The hub removed a connection of this server (KLJobMessageConnectionClosed): a
    // protocol class forgets what it kept for it. The base drops its
    // pending work item.
    virtual void connectionRemoved(const std::string& connectionName);
    // Stops the server's jobs and waits for them; leaves the bus first so no
    // message reaches a half-destroyed server. Idempotent.
    virtual void halt();

    // How a connection made by this server tells it that input waits
    // (KLTransceiverConnection::tellOwnerBy). A server that processes on
    // the reading thread has the connection processed by its receive loop:
    // at once when the loop itself read the input, otherwise posted to it;
    // any other server hears dataArrived. After halt it reaches nothing, and
    // halt waits for the processing it started.
    KLInputWaitingNotice inputWaitingNotice();
    // Whether the receive loop that reads a connection processes its input;
    // the base leaves it to the processing jobs.
    virtual bool processesOnReadingThread() const { return false; }
    // Queues one work item and starts the buffer-processing job on first use.
    // An item for a connection that already has one pending is not queued
    // again: one receive takes all input that arrived meanwhile.
    void enqueueWork(const std::string& connectionName, const std::string& ownerName);
    std::string notifyName();
    // Client-side endpoints only: sends over the endpoint's one connection.
    // A request is expected to be answered from the moment it may go out.
    // False, with nothing sent, when the connection cannot carry it any more
    // (connectionOpen).
    bool sendOverConnection(const std::shared_ptr<KLXHeader>& message);
    // Client-side endpoints: whether the endpoint's one connection can still
    // carry a request: registered, and neither closing nor ended by the peer.
    // An endpoint whose connection cannot is finished.
    bool connectionOpen();

    bool isServer() const { return isServer_; }
    KLTransceiver* sender();
    const std::string& ownerName() const { return ownerName_; }
    std::string serverId();
    // A listening server's id, read in place: fixed from construction (an
    // endpoint's changes, see serverId).
    const std::string& listeningServerId() const { return serverId_; }
    std::string connectionName();
    KLProtocolCode protocolCode() const { return protocolCode_; }
    KLFendalScheduler2* scheduler() const { return scheduler_; }
    // The first buffer-processing job's name ("" before it was started).
    std::string bufferJobName() const;
    // How many buffer-processing jobs the server spreads its connections over.
    std::size_t processingJobs() const;

protected:
    // The request handler that owns this server: the one it was made for,
    // held without a lock, or looked up while that was not registered yet.
    std::shared_ptr<KLTransceiverClient> ownerClient();
    // The hub with the connection and the handler a work item names; null
    // when the server has no hub or either of the two is gone.
    KLTransceiver* findParties(const std::string& connectionName, const std::string& ownerName,
                               std::shared_ptr<KLTransceiverConnection>& connection,
                               std::shared_ptr<KLTransceiverClient>& client);
    // After sending a message: an outgoing request's server leaves the
    // request's joined task. An answer's task was never joined by the
    // server (its membership would change nothing: the server is on the bus
    // through its own task), so there is nothing to leave.
    void leaveTaskOf(const KLXHeader& message);
    // The start of every send: the server is in use again. False (and the
    // message leaves its task) when the server has timed out and sends
    // nothing more.
    bool startSending(const KLXHeader& message);
    // Reports an event through the server's callback (reportServerEvent).
    void report(KLServerCallback_t& record);
    // Client-side endpoints: true once per request sent, for the first
    // answer that arrives after it; false while no request waits for one.
    bool takeAwaitedAnswer() { return awaitingAnswer_.exchange(false); }
    bool awaitsAnswer() const { return awaitingAnswer_; }
    // Client-side endpoints: the answer to the request in flight is in. The
    // connection leaves the request's task, and the pool hears (KLJobMessageRequestDone) that
    // the endpoint is free for its next request.
    void answerArrived(KLTransceiverConnection& connection);
    // Client-side endpoints: the connection carries no further request (it
    // is about to be closed). Set before the pool hears of the answer, so
    // that it never hands the endpoint another request.
    void retire() { retired_ = true; }
    // A server that processes on the reading thread: the receive loop that
    // owns the connection processes its input after its current reads (a
    // pipelined follower, input waiting behind an answer made elsewhere).
    void processOnItsLoop(KLTransceiverConnection& connection);
    // Has the receive loop that owns the connection do work for this server
    // after its current reads; nothing when the server halted meanwhile.
    void onItsLoop(KLTransceiverConnection& connection, std::function<void(KLTransceiverConnection&)> work);
    // Stops what the jobs of this class level run on; halt calls it after the
    // server left the bus. Overrides call the base.
    virtual void stopJobs();
    // Waits until the jobs of this class level have ended. Overrides call
    // the base.
    virtual void waitForJobs();
    // Waits until a scheduler job has ended and takes its result: used for
    // every job a server runs. Returns at once on the job's own thread.
    void waitForJob(std::int64_t jobId, const std::thread::id& jobThread);

    // Spreads the connections over that many jobs (at least one); only
    // before the first work item.
    void setProcessingJobs(std::size_t count);
    void setIsServer(bool value) { isServer_ = value; }
    // An endpoint whose connection went is finished: timedOut is true from
    // now on.
    void markEnded() { ended_ = true; }
    void setProtocolCode(KLProtocolCode code) { protocolCode_ = code; }
    void setServerId(const std::string& id);
    void setConnectionName(const std::string& name);

    KLServerCallback callback_;

private:
    KLFendalScheduler2* scheduler_;
    // Given at construction (or attached once) and read on every request
    // without a lock; only a teardown detaches it.
    std::atomic<KLTransceiver*> sender_;
    const std::string ownerName_;
    // The handler as it was registered when the server was made; fixed after.
    std::weak_ptr<KLTransceiverClient> owner_;
    // A listening server's is fixed from construction and read without a
    // lock; an endpoint's changes per request, under the busy lock.
    std::string serverId_;
    std::string connectionName_;
    const std::string notifyName_;
    std::atomic<bool> isServer_{true};
    std::atomic<KLProtocolCode> protocolCode_{KLProtocolNone};

    // One buffer-processing job with its own queue of work items.
    struct Lane {
        // Guarded by queueLock_.
        std::deque<std::pair<std::string, std::string>> queue;
        std::set<std::string> pending;
        std::int64_t jobId = 0;
        std::string jobName;
        std::atomic<bool> workPending{false};
        std::atomic<bool> running{false};
        // Set by the job itself; halt does not wait on its own thread.
        std::atomic<std::thread::id> thread{};
        // The job sleeps on wakeCondition until workPending or a stop; both
        // are changed under wakeLock so no wake-up is lost.
        std::mutex wakeLock;
        std::condition_variable wakeCondition;
    };

    void bufferProcessLoop(Lane& lane);
    // Runs receive for a work item on the thread that holds the
    // connection's claim (one thread at a time, however many were told),
    // marking the connection as being processed meanwhile.
    void processWorkItem(const std::shared_ptr<KLTransceiverConnection>& connection, const std::string& connectionName,
                         const std::string& ownerName);
    // The index of a connection's lane (under queueLock_).
    std::size_t laneOf(const std::string& connectionName) const;
    void wakeLane(Lane& lane, bool stop);

    // Guards the lanes' queues, pending sets, job ids and names.
    mutable std::recursive_mutex queueLock_;
    // Made at construction and by setProcessingJobs before any work; fixed
    // from the first work item on.
    std::vector<std::unique_ptr<Lane>> lanes_;

    // What inputWaitingNotice reaches: the server until it halts, with the
    // count of calls under way into it, which halt waits to reach zero. One
    // atomic word, so that a call (one per request a receive loop
    // processes) takes no lock.
    struct NoticeTarget final : KLInputWaitingListener, std::enable_shared_from_this<NoticeTarget> {
        void inputWaiting(KLTransceiverConnection& connection, bool onItsLoop) override;
        // Set at construction, fixed after.
        KLTransceiverServer* server = nullptr;
        // Calls under way, with the halting bit once halt began: from then
        // on no call enters.
        static constexpr std::uint32_t halting = 1u << 31;
        std::atomic<std::uint32_t> calls{0};
        // The server processes on the reading thread (set once, when the
        // notice is made, before any connection has it).
        std::atomic<bool> onReadingThread{false};
        // The server while a call may go into it, with the call counted;
        // null once halt began.
        KLTransceiverServer* enter();
        void leave();
        // No call enters from now on; returns once those under way ended.
        void closeAndWait();
    };
    const std::shared_ptr<NoticeTarget> noticeTarget_ = std::make_shared<NoticeTarget>();
    // Posts work on the connection to its receive loop, through the target,
    // so that a halt waits for it or it finds the server gone.
    static void postToLoop(const std::shared_ptr<NoticeTarget>& target, KLTransceiverConnection& connection,
                           std::function<void(KLTransceiverServer&, KLTransceiverConnection&)> work);

    std::atomic<bool> halted_{false};
    std::atomic<bool> ended_{false};
    // Client-side endpoints: a request went out and its answer has not come.
    std::atomic<bool> awaitingAnswer_{false};
    std::atomic<bool> retired_{false};
};
