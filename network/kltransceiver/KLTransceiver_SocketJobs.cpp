// The hub's loops: the receive loops, each reading its share of the
// registered sockets (no limit on their number or descriptor values), the
// send job, which serves every socket, and the housekeeping thread.
//
// A receive loop takes the registrations and removals of its own share of
// the sockets as a list of changes, under the connection lock; the send job
// works on a snapshot of the whole registry. No I/O happens under a hub
// lock. Each waits together with its wake, which addConnection,
// removeConnection, wakeSender, the servers' taking of input, drained output
// and the stop signal make readable; a wake given while a pass runs keeps
// the wake readable, so it is never lost. With nothing to do a job blocks;
// it never spins.
//
// Every receive loop in use also watches the listening sockets of the
// servers (KLLoopAcceptor): the one a new peer wakes accepts it and keeps
// it, or hands it to a loop that holds fewer connections, and reads it on
// its next pass. A loop that finds no place for a newcomer stops watching,
// and the listener takes the peers until there is room again.
//
// A receive loop keeps its sockets registered in a poller between passes:
// a pass costs the ready sockets, not all of them. What it reads for a
// server that processes on the reading thread is parsed, answered and
// written by the loop itself right after the read; work posted to the loop
// (postToLoop) is carried out after the pass's reads. A connection whose
// decision is to pause is taken out of the poller and looked at again on the
// next wake. The send job polls the few connections that have output left
// over (answers are normally written by the thread that makes them).
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLLoopAcceptor.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServer.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "network/site/KLOpenFileCache.h"
#include "platform/KLPlatformPoller.h"
#include "platform/KLPlatformSocket.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace P = klplatform;

namespace {

constexpr auto pollFailurePause = std::chrono::milliseconds(KLHttpLimits::pollFailurePauseMilliseconds);

} // namespace

void KLTransceiver::refreshSnapshot(const SocketRegistry& source, const std::uint64_t& sourceVersion,
                                    SocketRegistry& snapshot, std::uint64_t& version)
{
    SocketRegistry fresh;
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        if (version == sourceVersion)
            return;
        fresh = source;
        version = sourceVersion;
    }
    snapshot.swap(fresh);
    // The old copy goes here, with no lock held: it may hold the last
    // reference to a removed connection, whose destructor takes its own
    // busy lock (taken before the connection lock elsewhere).
}

// A receive loop's job. Its loop only collects what the poller reported and
// carries out what decideReceive says, in apply: the one place that takes
// urgent bytes, pauses, watches, reads or marks a connection for removal.
// What a read announces to a server that processes on the reading thread is
// processed right after the read, on this thread: the request is parsed,
// answered and its answer written before the next connection is read.
class KLTransceiver::ReceiveJob {
public:
    ReceiveJob(KLTransceiver& hub, ReceiveLoop& loop) : hub_(hub), loop_(loop)
    {
        poller_.addReader(loop_.wake.descriptor(), wakeToken);
        // Without the kept files' watch in the poller, this loop's look-ups
        // take the changes themselves.
        const int changes = KLOpenFileCache::shared().watchDescriptor();
        if (changes >= 0 && poller_.addReader(changes, changesToken))
            takesChanges_.emplace();
    }
    ~ReceiveJob()
    {
        for (auto& entry : watched_)
            pause(entry.second);
    }
    ReceiveJob(const ReceiveJob&) = delete;
    ReceiveJob& operator=(const ReceiveJob&) = delete;

    void run();

private:
    // One connection as this job keeps it between passes.
    struct Watched {
        // The connection's own name.
        std::string_view name;
        std::shared_ptr<KLSocketIPvx> socket;
        std::shared_ptr<KLTransceiverConnection> connection;
        int fd = -1;
        // In the poller: watched for reading. A paused connection is left
        // out entirely, so not even a hang-up is reported for it.
        bool registered = false;
    };
    static constexpr std::uint64_t wakeToken = 0;
    // The kept files' change events.
    static constexpr std::uint64_t changesToken = 1;
    static_assert(changesToken < firstLoopToken, "a connection's token is none of the loop's own");
    // The tokens of listening sockets have this bit; connections' never
    // reach it.
    static constexpr std::uint64_t acceptorTokenBit = std::uint64_t{1} << 63;

    // A listening socket whose peers this loop accepts.
    struct WatchedAcceptor {
        std::shared_ptr<KLLoopAcceptor> acceptor;
        std::uint64_t token = 0;
        // The acceptor's generation when this loop last followed it.
        unsigned generation = 0;
        // Its descriptors are in the poller.
        bool registered = false;
    };

    // Follows the hub's list of acceptors and whether each accepts now:
    // their descriptors are in the poller exactly while they do.
    void followAcceptors();
    // Puts the acceptor's descriptors in the poller or takes them out; only
    // while it is open, so that they are the acceptor's own.
    void setWatched(WatchedAcceptor& item, bool watched);
    // Takes the peers waiting on the acceptor with that token.
    void takePeers(std::uint64_t token);

    // Follows the hub's registry: new connections are watched (their
    // tokens listed in added_), removed ones leave the poller before their
    // sockets can be closed.
    void reconcile();
    // Decides again for every connection: the news of a wake (input taken,
    // output drained, a finished request) may concern any of them.
    void decideForAll();
    // Decides for the connections the last reconcile added.
    void decideForAdded();
    void apply(std::uint64_t token, Watched& item, const KLReceiveDecision& decision);
    // Reads one chunk and carries out what follows it at once.
    void read(std::uint64_t token, Watched& item);
    bool watch(Watched& item, std::uint64_t token);
    void pause(Watched& item);
    void removeMarked();
    // How long the loop may wait for its sockets once it has nothing to
    // do: without limit, after waking the delivery thread for the bus
    // messages of its passes if that wake is due, or until it is due.
    int waitBeforeBlocking();
    // Carries out the work posted to this loop so far; what that work posts
    // waits for the next pass.
    void takeMail();

    KLTransceiver& hub_;
    ReceiveLoop& loop_;
    KLPlatformPoller poller_;
    // Keyed by the connections' loop tokens, which the hub gives out.
    std::unordered_map<std::uint64_t, Watched> watched_;
    // The changes taken from the loop, carried out with no lock held.
    std::vector<std::pair<std::uint64_t, SocketEntry>> changes_;
    std::vector<std::uint64_t> added_;
    std::vector<KLPlatformPoller::Event> events_;
    // Connections to read again on the next pass without waiting for the
    // socket (bytes held in the transport).
    std::vector<std::uint64_t> readNow_;
    std::set<std::string> toRemove_;
    std::vector<std::function<void()>> mail_;
    // Present while the kept files' watch is in the poller.
    std::optional<KLOpenFileCache::LoopTakesChanges> takesChanges_;
    std::vector<WatchedAcceptor> acceptors_;
    // The hub's count of acceptor changes this loop followed last.
    std::uint64_t acceptorsVersion_ = 0;
    std::uint64_t nextAcceptorToken_ = acceptorTokenBit;
    // When this loop last woke the delivery thread (steady nanoseconds).
    std::int64_t lastDeliveryWake_ = 0;
    static constexpr std::int64_t deliveryWakePeriod = 1000000;
};

void KLTransceiver::ReceiveJob::run()
{
    std::vector<std::uint64_t> due;
    // The connections a wait's events read, sorted before the due ones are
    // looked up among them; kept with its room from pass to pass, so that a
    // pass allocates nothing for it.
    std::vector<std::uint64_t> served;
    bool lookAtAll = true;
    // Registrations or removals may wait in the loop's changes.
    bool changed = false;
    while (loop_.running) {
        if (lookAtAll || changed) {
            // Reads may follow before the next wait: changes to kept files
            // made before their requests are taken first.
            if (lookAtAll && takesChanges_)
                KLOpenFileCache::shared().takeChanges();
            reconcile();
            if (lookAtAll)
                decideForAll();
            else
                decideForAdded();
            lookAtAll = false;
            changed = false;
            if (!toRemove_.empty()) {
                removeMarked();
                changed = true;
                continue;
            }
        }
        followAcceptors();
        // Said before the last look at the mail, news and changes: one told
        // after the look signals the wake.
        loop_.waiting = true;
        const bool told = loop_.mailCount.load() > 0 || loop_.news.load() || loop_.changed.load();
        // The bus messages of the passes wake the delivery thread once
        // before the loop blocks, but not more often than once a
        // deliveryWakePeriod: passes that follow one another closely (a
        // connection accepted, answered and closed each) give one wake for
        // all, and a loop that would block meanwhile waits only until then.
        // A loop that never blocks gives its wakes all the same.
        const int limit = waitBeforeBlocking();
        const int waited = poller_.wait(events_, readNow_.empty() && !told ? limit : 0);
        loop_.waiting = false;
        // What the loop was told while it worked or waited; told by its own
        // thread, it cost no wake.
        if (loop_.changed.exchange(false))
            changed = true;
        if (loop_.news.exchange(false))
            lookAtAll = true;
        if (waited < 0) {
            std::this_thread::sleep_for(pollFailurePause);
            lookAtAll = true;
            continue;
        }
        if (!loop_.running)
            break;
        // Everything this wake does to its connections' timers is stamped
        // with one reading of the clock.
        const P::KLWakeClock wakeClock;
        due.swap(readNow_);
        readNow_.clear();
        served.clear();
        // Before any request of this wake: a change to a kept file made
        // before a request was sent is reported by the same wait.
        for (const KLPlatformPoller::Event& event : events_) {
            if (event.token == changesToken)
                KLOpenFileCache::shared().takeChanges();
        }
        for (const KLPlatformPoller::Event& event : events_) {
            if (event.token == changesToken)
                continue;
            if (event.token == wakeToken) {
                // Drained only now that it was found readable; what it
                // announced was read after the wait.
                loop_.wake.drain();
                continue;
            }
            if ((event.token & acceptorTokenBit) != 0) {
                takePeers(event.token);
                continue;
            }
            auto found = watched_.find(event.token);
            if (found == watched_.end())
                continue;
            served.push_back(event.token);
            KLPollReport report;
            report.readable = event.readable;
            report.urgent = event.urgent;
            apply(event.token, found->second, decideReceive(found->second.connection->facts(), report));
        }
        if (!due.empty())
            std::sort(served.begin(), served.end());
        for (std::uint64_t token : due) {
            auto found = watched_.find(token);
            if (found != watched_.end() && !std::binary_search(served.begin(), served.end(), token))
                apply(token, found->second, decideReceive(found->second.connection->facts(), KLPollReport{}));
        }
        // After every ready connection had its read: a pipelined follower
        // posted by a read waits for the others.
        takeMail();
        removeMarked();
        // Connections this pass registered itself (the peers it accepted)
        // are watched before the next wait, which need not return at once
        // for them.
        if (loop_.changed.exchange(false))
            changed = true;
    }
}

void KLTransceiver::ReceiveJob::followAcceptors()
{
    if (hub_.acceptorsVersion_.load() != acceptorsVersion_) {
        std::vector<std::shared_ptr<KLLoopAcceptor>> current;
        {
            std::lock_guard<std::recursive_mutex> lock(hub_.connectionLock_);
            current = hub_.acceptors_;
            acceptorsVersion_ = hub_.acceptorsVersion_.load();
        }
        for (auto item = acceptors_.begin(); item != acceptors_.end();) {
            if (std::find(current.begin(), current.end(), item->acceptor) != current.end()) {
                ++item;
                continue;
            }
            setWatched(*item, false);
            item = acceptors_.erase(item);
        }
        for (const auto& acceptor : current) {
            const bool known = std::any_of(acceptors_.begin(), acceptors_.end(),
                                           [&](const WatchedAcceptor& item) { return item.acceptor == acceptor; });
            if (known)
                continue;
            WatchedAcceptor item;
            item.acceptor = acceptor;
            item.token = nextAcceptorToken_++;
            acceptors_.push_back(std::move(item));
        }
        // Each is looked at again below: the loops in use may have changed.
        for (WatchedAcceptor& item : acceptors_)
            item.generation = item.acceptor->generation() - 1;
    }
    const bool inUse = loop_.index < std::max<std::size_t>(1, hub_.loopsInUse_.load());
    for (WatchedAcceptor& item : acceptors_) {
        const unsigned generation = item.acceptor->generation();
        if (generation == item.generation)
            continue;
        item.generation = generation;
        setWatched(item, inUse && item.acceptor->accepting());
    }
}

void KLTransceiver::ReceiveJob::setWatched(WatchedAcceptor& item, bool watched)
{
    if (item.registered == watched)
        return;
    const bool open = item.acceptor->whileOpen([&] {
        for (int fd : item.acceptor->descriptors()) {
            if (fd < 0)
                break;
            if (watched)
                poller_.addSharedReader(fd, item.token);
            else
                poller_.remove(fd);
        }
    });
    // A closed acceptor's sockets leave the poller as they are closed.
    item.registered = open && watched;
}

void KLTransceiver::ReceiveJob::takePeers(std::uint64_t token)
{
    auto item = std::find_if(acceptors_.begin(), acceptors_.end(),
                             [token](const WatchedAcceptor& watched) { return watched.token == token; });
    if (item == acceptors_.end())
        return;
    bool keepWatching = true;
    const bool open = item->acceptor->whileOpen(
        [&] { keepWatching = item->acceptor->take(loop_.index, KLHttpLimits::acceptsPerPass); });
    if (!open) {
        item->registered = false;
        return;
    }
    // No place for newcomers (or the listener stops): this loop stops
    // watching until the acceptor's generation changes.
    if (!keepWatching)
        setWatched(*item, false);
}

int KLTransceiver::ReceiveJob::waitBeforeBlocking()
{
    if (!globalCombinedTask.owesWake())
        return -1;
    const std::int64_t now = P::steadyNanoseconds();
    const std::int64_t due = lastDeliveryWake_ + deliveryWakePeriod;
    if (now >= due) {
        globalCombinedTask.flushWakes();
        lastDeliveryWake_ = now;
        return -1;
    }
    // Rounded up: the wait ends no earlier than the period.
    return static_cast<int>((due - now + 999999) / 1000000);
}

void KLTransceiver::ReceiveJob::takeMail()
{
    if (loop_.mailCount.load() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(loop_.mailLock);
        mail_.swap(loop_.mail);
        loop_.mailCount = 0;
    }
    for (std::function<void()>& work : mail_) {
        try {
            work();
        } catch (const std::exception& error) {
            klconsole::err(std::string("posted work failed: ") + error.what());
        } catch (...) {
            klconsole::err("posted work failed");
        }
    }
    // What the work held is let go here, with no lock held.
    mail_.clear();
}

void KLTransceiver::ReceiveJob::reconcile()
{
    added_.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(hub_.connectionLock_);
        changes_.swap(loop_.changes);
    }
    // In the order they were made: a connection added and removed since the
    // last pass is never watched.
    for (auto& [token, entry] : changes_) {
        auto known = watched_.find(token);
        if (!entry.first) {
            if (known == watched_.end())
                continue;
            // Held by this loop alone, the socket is closed by the erase,
            // and a closed descriptor leaves the poller by itself: no call
            // to take it out first.
            if (known->second.socket.use_count() > 1)
                pause(known->second);
            watched_.erase(known);
            continue;
        }
        if (known != watched_.end())
            continue;
        Watched item;
        item.socket = std::move(entry.first);
        item.connection = std::move(entry.second);
        // A view of the connection's own name: nothing is copied.
        item.name = item.connection->name();
        item.fd = item.socket->descriptor();
        watched_.emplace(token, std::move(item));
        added_.push_back(token);
    }
    // The removed connections' sockets were let go of above, with no lock
    // held: one may be the last reference to its connection, whose
    // destructor takes its own busy lock (taken before the connection lock
    // elsewhere).
    changes_.clear();
}

void KLTransceiver::ReceiveJob::decideForAll()
{
    readNow_.clear();
    for (auto& [token, item] : watched_) {
        KLPollReport report;
        report.invalid = item.fd < 0;
        apply(token, item, decideReceive(item.connection->facts(), report));
    }
}

void KLTransceiver::ReceiveJob::decideForAdded()
{
    for (std::uint64_t token : added_) {
        // Removed again by a later change of the same batch.
        auto found = watched_.find(token);
        if (found == watched_.end())
            continue;
        KLPollReport report;
        report.invalid = found->second.fd < 0;
        apply(token, found->second, decideReceive(found->second.connection->facts(), report));
    }
}

void KLTransceiver::ReceiveJob::apply(std::uint64_t token, Watched& item, const KLReceiveDecision& decision)
{
    if (decision.step == KLReceiveStep::Remove || (decision.takeUrgent && item.socket->receiveUrgent() < 0)) {
        toRemove_.emplace(item.name);
        return;
    }
    if (decision.step == KLReceiveStep::Pause) {
        pause(item);
        return;
    }
    if (!watch(item, token)) {
        toRemove_.emplace(item.name);
        return;
    }
    if (decision.step == KLReceiveStep::Read)
        read(token, item);
}

void KLTransceiver::ReceiveJob::read(std::uint64_t token, Watched& item)
{
    const long result = item.connection->receiveOnItsLoop(item.socket.get());
    if (result == KLTransceiverConnection::receiveFailed) {
        toRemove_.emplace(item.name);
        return;
    }
    // A half-closed peer still gets its answer: reading stops and the
    // connection stays until its work is done.
    if (result == KLTransceiverConnection::receivedEndOfInput)
        item.connection->markInputEnded();
    // Another read waits for the next pass, after the other connections had
    // theirs; anything else is carried out now.
    const KLReceiveDecision next = decideReceive(item.connection->facts(), KLPollReport{});
    if (next.step == KLReceiveStep::Read)
        readNow_.push_back(token);
    else
        apply(token, item, next);
}

bool KLTransceiver::ReceiveJob::watch(Watched& item, std::uint64_t token)
{
    if (!item.registered)
        item.registered = poller_.addReader(item.fd, token);
    return item.registered;
}

void KLTransceiver::ReceiveJob::pause(Watched& item)
{
    if (!item.registered)
        return;
    poller_.remove(item.fd);
    item.registered = false;
}

void KLTransceiver::ReceiveJob::removeMarked()
{
    for (const std::string& name : toRemove_)
        hub_.removeConnection(name);
    toRemove_.clear();
}

// The send job. Its loop only collects what poll reported and carries out
// what decideSend says, in apply: the one place that writes, finishes a
// closing connection's output or marks a connection for removal.
class KLTransceiver::SendJob {
public:
    explicit SendJob(KLTransceiver& hub) : hub_(hub) {}

    void run();

private:
    using Item = SocketRegistry::value_type;

    void apply(Item& item, KLSendStep step);

    KLTransceiver& hub_;
    SocketRegistry snapshot_;
    std::uint64_t version_ = 0;
    // The connections whose decision is to wait for room to write.
    std::vector<Item*> watched_;
    std::set<std::string> toRemove_;
};

void KLTransceiver::SendJob::run()
{
    std::vector<P::PollEntry> entries;
    std::vector<Item*> polled;
    while (hub_.sendJobRunning_) {
        watched_.clear();
        // Said before the copy is taken: a removal that the copy misses sees
        // it and wakes this job to let go of the socket.
        hub_.sendJobHoldsSockets_ = true;
        hub_.refreshSnapshot(hub_.registry_, hub_.registryVersion_, snapshot_, version_);
        for (auto& item : snapshot_) {
            // A closed socket is the receive job's to remove.
            if (item.second.first->descriptor() >= 0)
                apply(item, decideSend(item.second.second->facts(), KLPollReport{}));
        }
        if (watched_.empty() && toRemove_.empty()) {
            // Nothing to wait for: this job holds no socket while it sleeps,
            // so a connection that ends need not wake it to be closed.
            SocketRegistry().swap(snapshot_);
            version_ = 0;
            hub_.sendJobHoldsSockets_ = false;
        }
        entries.clear();
        for (Item* item : watched_) {
            P::PollEntry entry;
            entry.fd = item->second.first->descriptor();
            entry.wantWrite = true;
            entries.push_back(entry);
        }
        P::PollEntry wake;
        wake.fd = hub_.sendWake_.descriptor();
        wake.wantRead = true;
        entries.push_back(wake);

        if (P::pollEntries(entries, -1) < 0) {
            std::this_thread::sleep_for(pollFailurePause);
            continue;
        }
        // Drained only when found readable; what it announced (queued
        // output, a stop) is looked at after the drain, on the next pass.
        if (entries.back().readable)
            hub_.sendWake_.drain();
        if (!hub_.sendJobRunning_)
            break;
        polled.clear();
        polled.swap(watched_);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            KLPollReport report;
            report.writable = entries[i].writable;
            report.invalid = entries[i].invalid;
            apply(*polled[i], decideSend(polled[i]->second.second->facts(), report));
        }
        for (const std::string& name : toRemove_)
            hub_.removeConnection(name);
        toRemove_.clear();
    }
}

void KLTransceiver::SendJob::apply(Item& item, KLSendStep step)
{
    KLSocketIPvx& socket = *item.second.first;
    KLTransceiverConnection& connection = *item.second.second;
    switch (step) {
    case KLSendStep::Idle:
        return;
    case KLSendStep::Watch:
        watched_.push_back(&item);
        return;
    case KLSendStep::Write:
        // Writes only what the socket takes now; the rest stays queued and a
        // peer that does not read holds up nobody else.
        connection.send(&socket);
        apply(item, decideSend(connection.facts(), KLPollReport{}));
        return;
    case KLSendStep::FinishOutput:
        // Everything is out: no need to wait for the socket.
        connection.finishOutput(socket);
        return;
    case KLSendStep::Remove:
        toRemove_.emplace(item.first);
        return;
    }
}

void KLTransceiver::receiveLoop(ReceiveLoop& loop)
{
    // The bus messages of a pass (connections ended, requests done) wake
    // the delivery thread once, before the loop blocks, not one by one
    // while the loop still has connections to serve.
    struct HeldWakes {
        HeldWakes() { globalCombinedTask.holdWakes(); }
        ~HeldWakes() { globalCombinedTask.releaseWakes(); }
        HeldWakes(const HeldWakes&) = delete;
        HeldWakes& operator=(const HeldWakes&) = delete;
    } held;
    ReceiveJob(*this, loop).run();
}

void KLTransceiver::sendLoop()
{
    SendJob(*this).run();
}

void KLTransceiver::housekeepingLoop()
{
    while (running_) {
        housekeepingPass();
        globalCombinedTask.wake();
        std::unique_lock<std::mutex> lock(housekeepingLock_);
        housekeepingWake_.wait_for(lock, std::chrono::milliseconds(limits_.housekeepingPeriodMilliseconds),
                                   [this] { return !running_; });
    }
}

void KLTransceiver::housekeepingPass()
{
    {
        std::vector<std::shared_ptr<KLTransceiverServerL0>> released;
        {
            std::lock_guard<std::mutex> lock(housekeepingLock_);
            released.swap(releasedServers_);
        }
        // A last reference ends its server here, with no lock held.
    }
    std::map<std::string, std::shared_ptr<KLTransceiverServerL0>> servers;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        servers = servers_;
    }
    std::vector<std::pair<std::string, std::string>> finishedServers;
    for (auto& [name, server] : servers) {
        if (server && server->timedOut())
            finishedServers.emplace_back(name, server->notifyName());
    }
    servers.clear();
    std::this_thread::yield();
    for (auto& [name, notify] : finishedServers) {
        KLJobMessage finished(name, KLJobMessageObjectEnded, "");
        globalCombinedTask.post(notify, finished);
        KLJobMessage removed(name, KLJobMessageFinished, "");
        globalCombinedTask.post(name, removed);
        std::this_thread::yield();
        // A last reference ends the server's jobs: released with no lock held.
        removeServer(name);
    }

    std::this_thread::yield();
    decltype(connections_) connections;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        connections = connections_;
    }
    struct Ending {
        std::string name;
        std::string owner;
        // Done already: closed by itself (its removal follows at once) or
        // broken. Taken out like the rest, but it did not time out, so its
        // owner hears only of its closing, as when its loop removes it.
        bool done;
    };
    std::vector<Ending> timedOut;
    for (auto& [name, connection] : connections) {
        // A peer that missed a request deadline is told so first, when
        // nothing else of an answer is under way; it goes once that is out.
        if (connection && connection->timedOut() && !connection->closeWithDeadlineAnswer())
            timedOut.push_back({std::string(name), connection->ownerName(), connection->isRemoved()});
    }
    connections.clear();
    for (auto& [name, owner, done] : timedOut) {
        // Taken out first: a connection that was closed and removed since the
        // copy was made is gone, and its owner is told nothing more of it.
        std::shared_ptr<KLTransceiverConnection> connection;
        {
            std::lock_guard<std::recursive_mutex> lock(serverLock_);
            auto found = connections_.find(name);
            if (found != connections_.end()) {
                std::unique_lock<std::shared_mutex> change(lookupLock_);
                connection = found->second;
                connections_.erase(found);
            }
        }
        if (!connection)
            continue;
        if (!done) {
            KLJobMessage message(name, KLJobMessageObjectEnded, "");
            globalCombinedTask.post(owner, message);
            std::this_thread::yield();
        }
        connection->closeNow();
    }
}
