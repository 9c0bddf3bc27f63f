// KLTransceiver: the network hub. It registers request handlers, creates and
// starts servers for them, keeps every server and live connection by job
// name with each connection's socket beside it, routes answers to the server
// and connection of their request and outgoing requests to the handler's
// pool for their URL (KLURLHookService), runs the socket jobs that read and
// write the connections (KLTransceiver_SocketJobs.cpp: receive loops, one per
// processing job the processors allow, each reading its share of the
// connections and answering what it read; one send job) and a housekeeping
// thread that reaps timed-out connections and finished endpoints, and tears
// all of it down in a fixed order.
//
// The road of a request to a listening server: the receive loop that owns
// the connection reads it, parses the request, routes it, makes the answer
// and writes it. A script runs on a script runner, which posts its answer
// back to that loop (postToLoop); the loop hands it over as every answer is
// (KLTransceiver::send, the server's send, the access-log line). Input
// announced elsewhere (output drained on the send job), a pipelined follower
// and a missed deadline's answer are posted to the loop too. The send job
// only writes what a socket would not take at once. Outgoing endpoints
// process their answers on their own buffer-processing jobs.
//
// Threads: the main thread (construction, registering, starting, teardown),
// listener jobs (addConnection, while no place is left for newcomers), the
// receive loops (which accept the listeners' peers, KLLoopAcceptor) and the endpoints'
// buffer-processing jobs (send, find*, wakeSender), the socket jobs, the
// script runners (postToLoop) and the housekeeping thread. No socket I/O,
// no file I/O and no application callback runs under a hub lock; KLServerEventOpened is
// reported after the server lock is released.
//
// Locks: serverLock_ guards clients, connections, servers; connectionLock_
// guards the socket registry and the socket-job ids. Registering and
// removing take both as one step (std::scoped_lock); teardown takes them one
// after the other, server lock first; nothing else nests them. lookupLock_
// lets the look-ups (an answer's in send, the by-name find*) read those
// three maps without the server lock: it is taken last, and only around a
// change of them. A request's own road looks nothing up by name but its
// answer's server and connection: the loop carries the connection it read.
// placeLock_ makes the claims of newcomers' places one at a time (claimPlace);
// no other lock is taken under it.
#pragma once

#include "core/KLJob.h"
#include "network/http/KLBodyBudget.h"
#include "network/site/KLScriptRunners.h"
#include "network/KLServerCallback.h"
#include "network/http/KLHttpLimits.h"
#include "network/http/KLProtocolTables.h"
#include "network/kltransceiver/KLConnectionPhase.h"
#include "platform/KLPlatformWake.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class KLFendalScheduler2;
class KLLoopAcceptor;
struct KLFendalJobParametersAndResult;
struct KLJobMessage;
class KLSocketIPvx;
class KLTransceiver;
class KLTransceiverClient;
class KLTransceiverClientRecord;
class KLTransceiverConnection;
class KLTransceiverServerL0;
class KLURLHookService;
class KLXHeader;
class KLXServerHeader;

// Builds the listening (server) variant of one protocol server class from
// (scheduler, server header, hub, owner name, server id, notify name,
// callback, type text).
using KLListeningServerBuilder = std::function<std::shared_ptr<KLTransceiverServerL0>(
    KLFendalScheduler2*, KLXServerHeader*, KLTransceiver*, const std::string&, const std::string&, const std::string&,
    const KLServerCallback&, const std::string&)>;

// Builds the client variant of one protocol server class for an outgoing
// pool from (scheduler, hub, owner name, request job name, request header,
// pool job name, callback).
using KLServerFactory = std::function<std::shared_ptr<KLTransceiverServerL0>(
    KLFendalScheduler2*, KLTransceiver*, const std::string&, const std::string&, KLXHeader*, const std::string&,
    const KLServerCallback&)>;

// The server classes of one protocol code.
struct KLProtocolServerBuilders {
    KLListeningServerBuilder listening;
    KLServerFactory client;
};

// The protocol server classes the program is built with, by protocol code
// (HTTP, HTTPS, KERBO, raw socket); defined next to those classes.
std::map<KLProtocolCode, KLProtocolServerBuilders> protocolServerBuilders();

class KLTransceiver : public KLJob {
public:
    explicit KLTransceiver(KLFendalScheduler2& scheduler, const KLHttpLimits& limits = {},
                           std::map<KLProtocolCode, KLProtocolServerBuilders> builders = protocolServerBuilders());
    ~KLTransceiver() override;

    bool postMessage(const std::string& target, const KLJobMessage& message) override;

    std::shared_ptr<KLTransceiverClient> registerClient(const std::shared_ptr<KLTransceiverClient>& client);
    void unregisterClient(const std::shared_ptr<KLTransceiverClient>& client);
    // Sends an answer to the server and connection of its request, or a
    // request through the client's pool for the request's URL (made on
    // first use). Returns the header's job name, or the common error id when
    // nothing could be addressed or the request could not be sent. A request
    // may wait in its pool: then it goes out later.
    std::string send(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header,
                     const KLServerCallback& callback, const std::string& taskName);
    // send for an answer, without its name: false when the client is not
    // registered. An answer is never addressed by its name, so it is given
    // none.
    bool sendAnswer(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header, const std::string& taskName);
    // Builds and starts the server a server header describes, for a
    // registered client; reports KLServerEventOpened. Returns the header's job name.
    std::string startServer(KLTransceiverClient* client, const std::shared_ptr<KLXServerHeader>& header,
                            const KLServerCallback& callback);

    // Registers a connection with its socket; starts the socket jobs on first
    // use. Returns the connection's name, or "" once the hub is closing. The
    // connection goes to the next receive loop in turn, or to the given one
    // (a loop that accepted it keeps it).
    static constexpr std::size_t nextLoop = static_cast<std::size_t>(-1);
    std::string addConnection(const std::shared_ptr<KLSocketIPvx>& socket,
                              const std::shared_ptr<KLTransceiverConnection>& connection, std::size_t loop = nextLoop);
    // The receive loops accept the acceptor's peers from now on, until it is
    // removed; starts the socket jobs. Removing it makes the loops forget it
    // on their next pass (its owner closes it before its sockets).
    void addAcceptor(const std::shared_ptr<KLLoopAcceptor>& acceptor);
    void removeAcceptor(const std::shared_ptr<KLLoopAcceptor>& acceptor);
    // The acceptor's peers go back to the receive loops, which are woken to
    // watch it again.
    void resumeAccepting(KLLoopAcceptor& acceptor);
    // How many receive loops take newcomers: as many as the processors the
    // process may run on now allow (KLHttpLimits::processingJobsFor), looked
    // at again at most every loopsInUsePeriod. Loops beyond them would only
    // take turns on the same processors, and each turn is a switch between
    // threads; they keep serving the connections they have.
    std::size_t loopsInUse();
    // The receive loop that keeps a peer accepted by loop `accepting`: that
    // one while no loop in use holds fewer connections, else the one that
    // holds fewest, so that kept-alive connections spread over the loops.
    std::size_t loopFor(std::size_t accepting);
    // Forgets a connection and tells its notify name, owner and itself
    // (KLJobMessageConnectionClosed). A name not registered changes nothing.
    void removeConnection(const std::string& name);
    std::shared_ptr<KLTransceiverClient> findClient(const std::string& name);
    std::shared_ptr<KLTransceiverConnection> findConnection(const std::string& name);
    void addServer(const std::shared_ptr<KLTransceiverServerL0>& server);
    void removeServer(const std::string& name);
    std::shared_ptr<KLTransceiverServerL0> findServer(const std::string& name);
    // The client's pool for a URL text; empty when none was made.
    std::shared_ptr<KLURLHookService> findPool(const std::string& clientName, const std::string& url);
    // The PEM file of certificates that outgoing HTTPS endpoints trust; empty
    // (the default) for the system's trust store.
    void setTrustedCertificates(const std::string& pemFile);
    std::string trustedCertificates();
    // Wake the socket jobs: output was queued / reading may resume (every
    // receive loop, or the one that reads a connection: its receiveLoop).
    void wakeSender();
    void wakeReceiver();
    void wakeReceiver(std::size_t loop);
    // Hands work to the receive loop with that index (a connection's
    // receiveLoop), which alone touches that connection's requests and
    // output: it carries the work out after the reads of its current pass,
    // in the order posted. Safe from any thread, the loop's own included
    // (a pipelined follower waits there for the other connections' turn).
    void postToLoop(std::size_t loop, std::function<void()> work);
    void taskDone(const std::string& serverName);

    // The threads that run CGI programs and PHP scripts for this hub's
    // servers, so that no receive loop waits for a child.
    KLScriptRunners& scriptRunners() { return scriptRunners_; }
    // The bytes of request bodies this hub's connections hold in memory.
    KLBodyBudget& bodyBudget() { return *bodyBudget_; }
    // The bytes of the request bodies and script answers this hub's
    // connections hold in files, and the files (so descriptors, within the
    // process's descriptor account) of those bodies.
    KLBodyBudget& spooledBodyBytes() { return *spooledBodyBytes_; }
    KLBodyBudget& spooledBodyFiles() { return *spooledBodyFiles_; }
    // The bytes of script answers this hub's runs and connections hold in
    // memory, from the run's first output until the answer went out.
    KLBodyBudget& scriptAnswerBytes() { return *scriptAnswerBytes_; }
    // Has descriptors given back to the process's account until it has room
    // for count more: the open-file cache's first, then the files of the
    // queued answers of the connections whose peers have gone longest
    // without taking any of them (those are closed, their answers dropped at
    // once: a peer that reads waits moments only). True when it has room
    // then.
    bool makeDescriptorRoom(std::size_t count);
    // Closes up to count connections whose peers have taken nothing of their
    // queued answers for at least stalledNanoseconds, those that hold files
    // first, then those that have waited longest; with filesOnly, only those
    // that hold files. Returns how many it closed.
    std::size_t closeStalledConnections(std::size_t count, bool filesOnly, std::int64_t stalledNanoseconds = 0);
    // True once the hub has begun to stop: a script stopped from now on was
    // stopped by the end of serving, and its client gets a 503.
    bool stopping() const { return stopping_.load(); }
    KLFendalScheduler2& scheduler() { return scheduler_; }
    const KLHttpLimits& limits() const { return limits_; }
    // The name of the first receive loop's job once it was started ("" before).
    std::string receiveJobName();
    // How many receive loops share the connections (each reads its own, and
    // answers what it read on its own thread).
    std::size_t receiveLoops() const { return receiveLoops_.size(); }
    std::size_t connectionCount();
    // The connections held against a listener's budget: those registered
    // and the places claimed for newcomers being admitted, or, when more, the
    // accepted sockets that still hold their descriptors (connections closed
    // a moment ago whose socket jobs have not let go yet).
    std::size_t connectionsHeld();
    // The place of one newcomer within the budget, held from before its peer
    // is accepted until its connection is registered (or no peer came); given
    // back when the claim goes. Empty when no place was left.
    class PlaceClaim {
    public:
        PlaceClaim() = default;
        PlaceClaim(PlaceClaim&& other) noexcept : hub_(std::exchange(other.hub_, nullptr)) {}
        PlaceClaim& operator=(PlaceClaim&& other) noexcept;
        PlaceClaim(const PlaceClaim&) = delete;
        PlaceClaim& operator=(const PlaceClaim&) = delete;
        ~PlaceClaim() { release(); }

        explicit operator bool() const { return hub_ != nullptr; }
        // Gives the place back now: the newcomer counts among the registered
        // connections, or none came.
        void release();

    private:
        friend class KLTransceiver;
        explicit PlaceClaim(KLTransceiver* hub) : hub_(hub) {}
        KLTransceiver* hub_ = nullptr;
    };
    // Claims a place when the connections held leave one within the budget.
    // Every taker of newcomers (each receive loop, each listener) claims one
    // before it accepts a peer, so that two that look at the count at once
    // never both take the last place.
    PlaceClaim claimPlace(std::size_t budget);
    // What a claim does: take a place, wait for the claims of other takers
    // (which may yet give theirs back), or find none.
    enum class PlaceStep : std::uint8_t { Take, Wait, None };
    // Pure, for a table: with that many connections registered, places
    // claimed and accepted sockets open (see connectionsHeld).
    static PlaceStep placeStep(std::size_t registered, std::size_t claimed, std::size_t liveSockets,
                               std::size_t budget);
    // Registered connections whose owner is the named server.
    std::size_t connectionCount(const std::string& ownerName);
    // Closes up to count of the accepted connections that no request holds
    // (KLTransceiverConnection::evictable) to make room for newcomers, of the
    // tiers up to the one given: the lowest tier first, and in it the one
    // whose last step forward (or accept) is oldest
    // (KLTransceiverConnection::evictionKey); returns how many it closed (0:
    // none of those tiers can go).
    std::size_t closeOldestEvictableConnections(std::size_t count, KLEvictionTier upTo = KLEvictionTier::Progressing);

private:
    using SocketEntry = std::pair<std::shared_ptr<KLSocketIPvx>, std::shared_ptr<KLTransceiverConnection>>;
    // Keyed by the connection's own name, which the entry's connection keeps
    // alive: a registry entry copies no name.
    using SocketRegistry = std::map<std::string_view, SocketEntry, std::less<>>;

    // One receive loop: its job, its wake and the connections it reads.
    struct ReceiveLoop {
        // The loop's place in receiveLoops_, fixed at construction.
        std::size_t index = 0;
        // Guarded by connectionLock_.
        std::int64_t jobId = 0;
        std::string jobName;
        // The loop's connections come and go as changes, in the order they
        // were made, which the loop takes on its next pass: a registration
        // costs the same however many connections the loop reads. An entry
        // with a socket is a connection to watch; one without, a
        // connection to let go of; both name it by its loop token.
        std::vector<std::pair<std::uint64_t, SocketEntry>> changes;
        std::atomic<bool> running{false};
        KLPlatformWake wake;
        // The registered connections the loop reads; changed under
        // connectionLock_, read without it.
        std::atomic<std::size_t> connections{0};
        // Set for news that may concern any of the loop's connections
        // (input taken, output drained, a finished request, posted work);
        // a registration or removal sets changed instead, and the loop looks
        // at just the connections it names. The loop reads both after every
        // wait and before it blocks, so wake is signalled only for a loop
        // that waits: a loop that tells itself costs no system call.
        std::atomic<bool> news{false};
        std::atomic<bool> changed{false};
        // Work posted to the loop (postToLoop), taken after its reads.
        std::mutex mailLock;
        std::vector<std::function<void()>> mail; // guarded by mailLock
        // mail's size, read by the loop without the lock.
        std::atomic<std::size_t> mailCount{0};
        // Set by the loop before it blocks; news, a change or a post that
        // finds it set clears it and signals wake, so a loop that is busy is
        // not woken again.
        std::atomic<bool> waiting{false};
    };

    // Closes up to count of the connections rank admits (giving each its
    // key), those with the lowest keys first; how many it closed.
    using RankKey = std::pair<std::int64_t, std::int64_t>;
    using Rank = std::function<bool(const KLTransceiverConnection&, RankKey&)>;
    std::size_t closeFirst(std::size_t count, const Rank& rank);

    // The socket jobs and their loops (KLTransceiver_SocketJobs.cpp).
    class ReceiveJob;
    class SendJob;
    void receiveLoop(ReceiveLoop& loop);
    void sendLoop();
    void housekeepingLoop();
    void housekeepingPass();

    // Brings the send job's copy of the registry up to date; copies only
    // when a socket was added or removed since the copy was taken.
    void refreshSnapshot(const SocketRegistry& source, const std::uint64_t& sourceVersion, SocketRegistry& snapshot,
                         std::uint64_t& version);
    void startSocketJobs();
    // Under the connection lock: submits one socket job running loop, unless
    // its id says it was started; its stop function clears running and
    // signals wake.
    void startLoopJob(std::int64_t& jobId, std::string& jobName, const std::string& jobNameText,
                      std::atomic<bool>& running, KLPlatformWake& wake, std::function<void()> loop);
    void stopSocketJobs();
    // Wakes a receive loop for the registrations and removals in its
    // changes only.
    void signalChanges(std::size_t loop);
    // Signals the loop's wake if the loop waits or is about to.
    void wakeIfWaiting(ReceiveLoop& loop);
    // Whether any receive loop has posted work it has not carried out yet.
    bool mailPending() const;
    // Sends a request through the client's pool for its URL, making the pool
    // on first use. No hub lock is held while the pool connects or sends.
    std::string sendRequest(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header,
                            const KLServerCallback& callback, const std::string& taskName);

    KLFendalScheduler2& scheduler_;
    const KLHttpLimits limits_;
    const std::map<KLProtocolCode, KLProtocolServerBuilders> builders_;

    // Guards clients_, connections_, servers_, the pool maps and
    // trustedCertificates_.
    std::recursive_mutex serverLock_;
    // The look-ups (findConnection, findClient, findServer and an answer's
    // in send) take only this, shared, so that receive loops
    // answering side by side do not wait for one another; a change of
    // clients_, connections_ or servers_ holds the server lock and takes this
    // exclusively around the change itself.
    std::shared_mutex lookupLock_;
    std::map<std::string, std::shared_ptr<KLTransceiverClientRecord>> clients_;
    // Keyed like SocketRegistry, by the connection's own name.
    std::map<std::string_view, std::shared_ptr<KLTransceiverConnection>, std::less<>> connections_;
    std::map<std::string, std::shared_ptr<KLTransceiverServerL0>> servers_;
    // Client job name -> URL text -> pool; and pool job name -> pool.
    std::map<std::string, std::map<std::string, std::shared_ptr<KLURLHookService>>> poolsByClient_;
    std::map<std::string, std::shared_ptr<KLURLHookService>> poolsByName_;
    std::string trustedCertificates_;

    // Guards registry_, connectionsByOwner_, the job ids and names, closing_.
    std::recursive_mutex connectionLock_;
    SocketRegistry registry_;
    // registry_'s size, read without the lock (a listener's or loop's look
    // at the budget before each accept).
    std::atomic<std::size_t> registered_{0};
    // Makes each claim's look at the count and its taking of the place one
    // step, and guards the changes of claimedPlaces_.
    std::mutex placeLock_;
    // The places claimed for newcomers and not given back yet; read without
    // the lock by connectionsHeld.
    std::atomic<std::size_t> claimedPlaces_{0};
    // Signalled whenever a claim is given back.
    std::condition_variable placeSettled_;
    // The listening sockets whose peers the receive loops accept, and the
    // count of their changes, which a loop compares with the one it saw
    // last before it takes the list under the lock.
    std::vector<std::shared_ptr<KLLoopAcceptor>> acceptors_;
    std::atomic<std::uint64_t> acceptorsVersion_{0};
    // loopsInUse's answer, and when it was looked at (steady nanoseconds).
    static constexpr std::int64_t loopsInUsePeriod = 100000000;
    std::atomic<std::size_t> loopsInUse_{0};
    std::atomic<std::int64_t> loopsInUseAt_{0};
    // Entries of registry_ by owner (a server's connection cap counts them).
    std::map<std::string, std::size_t> connectionsByOwner_;
    // Counts the changes of registry_ (starts at 1: a job's first copy is
    // always taken).
    std::uint64_t registryVersion_ = 1;
    // Made at construction, fixed after; each connection goes to the next
    // one in turn.
    std::vector<std::unique_ptr<ReceiveLoop>> receiveLoops_;
    std::size_t nextReceiveLoop_ = 0;
    // Each connection's token in its receive loop (the tokens below are the
    // loops' own events): one look-up by token serves the loop's poll
    // events and the registry's changes alike.
    static constexpr std::uint64_t firstLoopToken = 2;
    std::uint64_t nextLoopToken_ = firstLoopToken;
    std::int64_t sendJobId_ = 0;
    std::string sendJobName_;
    // Set at teardown: addConnection refuses from then on.
    bool closing_ = false;

    std::atomic<bool> sendJobRunning_{false};
    // True while the send job may hold a copy of the registry (its sockets
    // stay open while it does): set before it copies, cleared once it has
    // let go of the copy.
    std::atomic<bool> sendJobHoldsSockets_{false};
    // The socket jobs wait in one poll on their sockets and their wake, so
    // a new connection or queued output is seen at once.
    KLPlatformWake sendWake_;

    // Safe from any thread; stopped at teardown once the servers are halted.
    KLScriptRunners scriptRunners_;
    // Shared with the messages that hold reservations of it.
    const std::shared_ptr<KLBodyBudget> bodyBudget_;
    const std::shared_ptr<KLBodyBudget> spooledBodyBytes_;
    const std::shared_ptr<KLBodyBudget> scriptAnswerBytes_;
    const std::shared_ptr<KLBodyBudget> spooledBodyFiles_;
    // The script runners' descriptors, taken from the account for the
    // hub's life.
    const KLBodyReservation scriptDescriptors_;

    // Before the servers halt: scripts are stopped (their clients answered
    // 503), and answers still being written get up to drainLimit to go out.
    void drain();
    static constexpr std::int64_t drainLimitNanoseconds = KLHttpLimits::drainLimitNanoseconds;
    std::atomic<bool> stopping_{false};

    std::string housekeepingTask_;
    std::atomic<bool> running_{true};
    // The housekeeping thread sleeps on housekeepingWake_ between passes;
    // teardown clears running_ under housekeepingLock_ and wakes it.
    std::mutex housekeepingLock_;
    std::condition_variable housekeepingWake_;
    // Servers that a server's own job looked up last (taskDone): let go by
    // the housekeeping thread, so that no server ends on a thread of its
    // own. Guarded by housekeepingLock_.
    std::vector<std::shared_ptr<KLTransceiverServerL0>> releasedServers_;
    std::thread housekeeping_;
};
