// KLTransceiver: registries, server start, answer routing and teardown. The
// socket jobs and housekeeping are in KLTransceiver_SocketJobs.cpp.
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLException.h"
#include "core/KLFendalScheduler2.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLDescriptorAccount.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLLoopAcceptor.h"
#include "network/kltransceiver/KLTransceiverClientRecord.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "network/kltransceiver/KLURLHookService.h"
#include "network/site/KLOpenFileCache.h"
#include "platform/KLPlatformProcessors.h"
#include "platform/KLPlatformSocket.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

KLTransceiver::KLTransceiver(KLFendalScheduler2& scheduler, const KLHttpLimits& limits,
                             std::map<KLProtocolCode, KLProtocolServerBuilders> builders)
    : scheduler_(scheduler), limits_(limits), builders_(std::move(builders)),
      scriptRunners_(limits_.scriptRunnersFor(klplatform::usableProcessors(), klplatform::descriptorLimit())),
      bodyBudget_(std::make_shared<KLBodyBudget>(limits.bufferedBodies)),
      spooledBodyBytes_(std::make_shared<KLBodyBudget>(limits.spooledBodies)),
      scriptAnswerBytes_(std::make_shared<KLBodyBudget>(limits.scriptAnswersInMemory)),
      spooledBodyFiles_(std::make_shared<KLBodyBudget>(limits.spooledBodyFilesFor(klplatform::descriptorLimit()),
                                                       KLDescriptorAccount::shared().units())),
      scriptDescriptors_(KLDescriptorAccount::shared().units()->reserve(scriptRunners_.threadCount() *
                                                                        KLHttpLimits::descriptorsPerScriptRun))
{
    // As many receive loops as processing jobs: each answers on its own
    // thread what it reads.
    const std::size_t loops = std::max<std::size_t>(limits_.processingJobsFor(klplatform::usableProcessors()), 1);
    for (std::size_t i = 0; i < loops; ++i) {
        receiveLoops_.push_back(std::make_unique<ReceiveLoop>());
        receiveLoops_.back()->index = i;
    }
    loopsInUse_ = std::clamp<std::size_t>(limits_.processingJobsFor(klplatform::usableProcessors()), 1, loops);
    loopsInUseAt_ = klplatform::steadyNanoseconds();
    housekeepingTask_ = createJoinedTask("housekeeping");
    housekeeping_ = std::thread([this] { housekeepingLoop(); });
}

KLTransceiver::~KLTransceiver()
{
    {
        std::lock_guard<std::mutex> lock(housekeepingLock_);
        running_ = false;
        housekeepingWake_.notify_all();
    }
    housekeeping_.join();
    // No message reaches the hub from now on, and none is being delivered.
    detachFromBus();

    // From here on a listener that still accepts cannot register anything.
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        closing_ = true;
    }
    // Halt every server while the hub is whole: their jobs may still call
    // send, findConnection or addConnection until they have ended.
    // The pools first: their work jobs may still open endpoints.
    std::vector<std::shared_ptr<KLURLHookService>> pools;
    std::vector<std::shared_ptr<KLTransceiverServerL0>> servers;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (auto& [name, pool] : poolsByName_)
            pools.push_back(pool);
    }
    for (auto& pool : pools)
        pool->halt();
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (auto& [name, server] : servers_)
            servers.push_back(server);
    }
    for (auto& server : servers)
        server->stop();
    drain();
    for (auto& server : servers)
        server->halt();
    servers.clear();
    // Each halt ended its own server's children; runs of servers that were
    // dropped earlier end here, before the handlers they answer for go.
    scriptRunners_.stopAll();

    std::vector<std::int64_t> socketJobs;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        stopSocketJobs();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        for (const auto& loop : receiveLoops_)
            socketJobs.push_back(loop->jobId);
        socketJobs.push_back(sendJobId_);
    }
    for (std::int64_t job : socketJobs)
        waitUntilFinished(scheduler_, job);
    // Work posted too late for its loop is dropped here, with no lock held
    // and while the clients and connections it names still exist.
    for (const auto& loop : receiveLoops_) {
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(loop->mailLock);
            dropped.swap(loop->mail);
            loop->mailCount = 0;
        }
    }
    // What the housekeeping has not let go yet, with every job of theirs
    // halted: ended here, with no lock held.
    {
        std::vector<std::shared_ptr<KLTransceiverServerL0>> released;
        {
            std::lock_guard<std::mutex> lock(housekeepingLock_);
            released.swap(releasedServers_);
        }
    }

    // Destroyed with no lock held, in this order: clients (which stop the
    // servers of their headers), servers (KLServerEventClosed), connections, sockets.
    decltype(clients_) clients;
    decltype(poolsByClient_) poolsByClient;
    decltype(poolsByName_) poolsByName;
    decltype(servers_) serverMap;
    decltype(connections_) connections;
    SocketRegistry registry;
    decltype(ReceiveLoop::changes) changes;
    {
        std::scoped_lock lock(connectionLock_, serverLock_);
        std::unique_lock<std::shared_mutex> change(lookupLock_);
        clients.swap(clients_);
        poolsByClient.swap(poolsByClient_);
        poolsByName.swap(poolsByName_);
        serverMap.swap(servers_);
        connections.swap(connections_);
        registry.swap(registry_);
        registered_.store(0);
        for (const auto& loop : receiveLoops_) {
            changes.insert(changes.end(), std::make_move_iterator(loop->changes.begin()),
                           std::make_move_iterator(loop->changes.end()));
            loop->changes.clear();
        }
        connectionsByOwner_.clear();
        ++registryVersion_;
    }
    clients.clear();
    poolsByClient.clear();
    pools.clear();
    poolsByName.clear();
    serverMap.clear();
    connections.clear();
    changes.clear();
    registry.clear();
}

void KLTransceiver::drain()
{
    // Every script still running is stopped now; each run answers its
    // client 503 (nothing of a script's answer goes out before it ends) and
    // hands that answer to its connection's receive loop before this returns.
    stopping_ = true;
    scriptRunners_.stopAll();
    // The socket jobs still run: what connections have queued (large
    // downloads, those 503s) gets a short while to go out. Polled: the
    // connections tell no one when their output is done.
    const std::int64_t deadline = klplatform::steadyNanoseconds() + drainLimitNanoseconds;
    for (;;) {
        // Asked with no hub lock held: a connection's facts take its own
        // lock, which the socket jobs hold while they take the hub's.
        std::vector<std::shared_ptr<KLTransceiverConnection>> open;
        {
            std::lock_guard<std::recursive_mutex> lock(serverLock_);
            for (const auto& [name, connection] : connections_)
                if (connection)
                    open.push_back(connection);
        }
        // Answers posted to a receive loop (the 503s among them) count as
        // queued until the loop has taken them.
        bool queued = mailPending();
        for (const auto& connection : open)
            queued = queued || connection->facts().outputQueued;
        open.clear();
        if (!queued || klplatform::steadyNanoseconds() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(KLHttpLimits::drainPollMilliseconds));
    }
}

bool KLTransceiver::postMessage(const std::string& target, const KLJobMessage& message)
{
    return globalCombinedTask.post(target, message);
}

std::string KLTransceiver::addConnection(const std::shared_ptr<KLSocketIPvx>& socket,
                                         const std::shared_ptr<KLTransceiverConnection>& connection,
                                         std::size_t chosenLoop)
{
    if (!socket || !connection)
        throw KLException("socket and connection must be defined", 1906, "src");
    const std::string name = connection->name();
    // The thread that answers on the connection writes to this socket.
    connection->attachSocket(socket);
    std::size_t loop = 0;
    {
        std::scoped_lock lock(connectionLock_, serverLock_);
        if (closing_)
            return std::string();
        if (registry_.count(name) == 0) {
            loop = chosenLoop < receiveLoops_.size() ? chosenLoop : nextReceiveLoop_++ % receiveLoops_.size();
            connection->setReceiveLoop(static_cast<std::uint32_t>(loop), nextLoopToken_++);
            // The keys view the connection's own name, not the copy above.
            const std::string_view key = connection->name();
            {
                std::unique_lock<std::shared_mutex> change(lookupLock_);
                connections_[key] = connection;
            }
            registry_[key] = SocketEntry(socket, connection);
            registered_.store(registry_.size());
            receiveLoops_[loop]->connections.fetch_add(1);
            receiveLoops_[loop]->changes.emplace_back(connection->loopToken(), SocketEntry(socket, connection));
            ++connectionsByOwner_[connection->ownerName()];
            ++registryVersion_;
        } else {
            loop = connection->receiveLoop();
        }
        startSocketJobs();
    }
    signalChanges(loop);
    return name;
}

void KLTransceiver::startSocketJobs()
{
    std::lock_guard<std::recursive_mutex> lock(connectionLock_);
    // Started with the first connection (the send job last): every later
    // registration finds them running and makes no job names.
    if (sendJobId_ != 0)
        return;
    for (std::size_t i = 0; i < receiveLoops_.size(); ++i) {
        ReceiveLoop& loop = *receiveLoops_[i];
        // Further loops are told apart by their number.
        std::string jobName = "KLTransceiver_tcp_rcv" + name();
        if (i > 0)
            jobName += "#" + std::to_string(i + 1);
        startLoopJob(loop.jobId, loop.jobName, jobName, loop.running, loop.wake, [this, &loop] { receiveLoop(loop); });
    }
    startLoopJob(sendJobId_, sendJobName_, "KLTransceiver_tcp_snd" + name(), sendJobRunning_, sendWake_,
                 [this] { sendLoop(); });
}

void KLTransceiver::startLoopJob(std::int64_t& jobId, std::string& jobName, const std::string& jobNameText,
                                 std::atomic<bool>& running, KLPlatformWake& wake, std::function<void()> loop)
{
    if (jobId != 0)
        return;
    running = true;
    KLFendalJobOptions options;
    options.name = jobNameText;
    options.stopFunction = [&running, &wake] {
        running = false;
        wake.signal();
    };
    jobName = options.name;
    jobId = scheduler_.submit(
        [loop = std::move(loop)](KLFendalJobParametersAndResult* parameters) {
            loop();
            return parameters;
        },
        nullptr, options);
}

void KLTransceiver::stopSocketJobs()
{
    for (const auto& loop : receiveLoops_) {
        loop->running = false;
        loop->wake.signal();
    }
    sendJobRunning_ = false;
    sendWake_.signal();
}

void KLTransceiver::removeConnection(const std::string& name)
{
    SocketEntry removed;
    std::shared_ptr<KLTransceiverConnection> connection;
    std::size_t loopIndex;
    {
        std::scoped_lock lock(connectionLock_, serverLock_);
        auto found = registry_.find(name);
        if (found == registry_.end())
            return;
        removed = std::move(found->second);
        registry_.erase(found);
        registered_.store(registry_.size());
        loopIndex = removed.second->receiveLoop();
        receiveLoops_[loopIndex]->connections.fetch_sub(1);
        receiveLoops_[loopIndex]->changes.emplace_back(removed.second->loopToken(), SocketEntry());
        auto owned = connectionsByOwner_.find(removed.second->ownerName());
        if (owned != connectionsByOwner_.end() && --owned->second == 0)
            connectionsByOwner_.erase(owned);
        ++registryVersion_;
        auto inMap = connections_.find(name);
        if (inMap != connections_.end()) {
            std::unique_lock<std::shared_mutex> change(lookupLock_);
            connection = std::move(inMap->second);
            connections_.erase(inMap);
        }
        removed.second->markRemoved();
    }
    // Told with no hub lock held: the post may wake the delivery thread,
    // and a thread that takes a hub lock (the listener registering the next
    // connection) need not wait for it.
    const KLTransceiverConnection& gone = *removed.second;
    globalCombinedTask.postToEach({gone.notifyName(), gone.ownerName(), gone.name()},
                                  KLJobMessage(gone.name(), KLJobMessageConnectionClosed, ""));
    // The socket jobs may hold the socket in their current pass; waking them
    // lets them drop it (and so close it) now. The send job holds sockets
    // only while it waits for some to take output, or while it is in a pass.
    signalChanges(loopIndex);
    if (sendJobHoldsSockets_)
        wakeSender();
}

std::shared_ptr<KLTransceiverConnection> KLTransceiver::findConnection(const std::string& name)
{
    std::shared_lock<std::shared_mutex> lock(lookupLock_);
    auto found = connections_.find(name);
    return found == connections_.end() ? nullptr : found->second;
}

std::shared_ptr<KLTransceiverServerL0> KLTransceiver::findServer(const std::string& name)
{
    std::shared_lock<std::shared_mutex> lock(lookupLock_);
    auto found = servers_.find(name);
    return found == servers_.end() ? nullptr : found->second;
}

std::shared_ptr<KLURLHookService> KLTransceiver::findPool(const std::string& clientName, const std::string& url)
{
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    auto client = poolsByClient_.find(clientName);
    if (client == poolsByClient_.end())
        return nullptr;
    auto found = client->second.find(url);
    return found == client->second.end() ? nullptr : found->second;
}

void KLTransceiver::setTrustedCertificates(const std::string& pemFile)
{
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    trustedCertificates_ = pemFile;
}

std::string KLTransceiver::trustedCertificates()
{
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    return trustedCertificates_;
}

std::size_t KLTransceiver::connectionCount()
{
    return registered_.load();
}

namespace {

// See KLTransceiver::connectionsHeld.
std::size_t heldOf(std::size_t registered, std::size_t claimed, std::size_t liveSockets)
{
    return std::max(registered + claimed, liveSockets);
}

std::size_t liveAcceptedSockets()
{
    return static_cast<std::size_t>(std::max(0, KLSocketIPvx::liveAcceptedSockets()));
}

} // namespace

std::size_t KLTransceiver::connectionsHeld()
{
    // The claims first: a claim is given back only once its connection is
    // registered, so a count read after the claims never misses a newcomer.
    const std::size_t claimed = claimedPlaces_.load();
    return heldOf(registered_.load(), claimed, liveAcceptedSockets());
}

KLTransceiver::PlaceStep KLTransceiver::placeStep(std::size_t registered, std::size_t claimed, std::size_t liveSockets,
                                                  std::size_t budget)
{
    if (heldOf(registered, claimed, liveSockets) < budget)
        return PlaceStep::Take;
    // The places left are claimed by takers still accepting their peers:
    // each registers its newcomer, or gives the place back when no peer
    // came, and only then does the count say whether a place is left.
    // Taken as gone at once, the place would send this taker's peers to the
    // listener, which closes a connection for a peer being taken already.
    return claimed > 0 ? PlaceStep::Wait : PlaceStep::None;
}

KLTransceiver::PlaceClaim KLTransceiver::claimPlace(std::size_t budget)
{
    std::unique_lock<std::mutex> lock(placeLock_);
    // A taker holds its claim only while it accepts one peer and registers
    // it: the wait is that short.
    PlaceStep step = PlaceStep::None;
    placeSettled_.wait(lock, [&] {
        step = placeStep(registered_.load(), claimedPlaces_.load(), liveAcceptedSockets(), budget);
        return step != PlaceStep::Wait;
    });
    if (step == PlaceStep::None)
        return PlaceClaim();
    claimedPlaces_.fetch_add(1);
    return PlaceClaim(this);
}

KLTransceiver::PlaceClaim& KLTransceiver::PlaceClaim::operator=(PlaceClaim&& other) noexcept
{
    if (this != &other) {
        release();
        hub_ = std::exchange(other.hub_, nullptr);
    }
    return *this;
}

void KLTransceiver::PlaceClaim::release()
{
    if (hub_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(hub_->placeLock_);
        hub_->claimedPlaces_.fetch_sub(1);
    }
    hub_->placeSettled_.notify_all();
    hub_ = nullptr;
}

void KLTransceiver::addAcceptor(const std::shared_ptr<KLLoopAcceptor>& acceptor)
{
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        if (closing_)
            return;
        acceptors_.push_back(acceptor);
        acceptorsVersion_.fetch_add(1);
        startSocketJobs();
    }
    for (std::size_t loop = 0; loop < receiveLoops_.size(); ++loop)
        signalChanges(loop);
}

void KLTransceiver::removeAcceptor(const std::shared_ptr<KLLoopAcceptor>& acceptor)
{
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        auto found = std::find(acceptors_.begin(), acceptors_.end(), acceptor);
        if (found == acceptors_.end())
            return;
        acceptors_.erase(found);
        acceptorsVersion_.fetch_add(1);
    }
    for (std::size_t loop = 0; loop < receiveLoops_.size(); ++loop)
        signalChanges(loop);
}

std::size_t KLTransceiver::loopsInUse()
{
    const std::int64_t now = klplatform::steadyNanoseconds();
    std::int64_t lookedAt = loopsInUseAt_.load();
    // One thread looks again; the others take the last answer meanwhile.
    if (now - lookedAt < loopsInUsePeriod || !loopsInUseAt_.compare_exchange_strong(lookedAt, now))
        return std::max<std::size_t>(1, loopsInUse_.load());
    const std::size_t inUse =
        std::clamp<std::size_t>(limits_.processingJobsFor(klplatform::usableProcessors()), 1, receiveLoops_.size());
    // Loops that take newcomers again are woken to watch the listeners.
    if (inUse != loopsInUse_.exchange(inUse)) {
        acceptorsVersion_.fetch_add(1);
        for (std::size_t loop = 0; loop < receiveLoops_.size(); ++loop)
            signalChanges(loop);
    }
    return inUse;
}

std::size_t KLTransceiver::loopFor(std::size_t accepting)
{
    const std::size_t inUse = loopsInUse();
    // A loop no longer in use (it was woken before it stopped watching)
    // hands every peer over.
    std::size_t chosen = accepting < inUse ? accepting : 0;
    std::size_t fewest = receiveLoops_[chosen]->connections.load();
    for (std::size_t loop = 0; loop < inUse && fewest > 0; ++loop) {
        const std::size_t held = receiveLoops_[loop]->connections.load();
        if (held < fewest) {
            chosen = loop;
            fewest = held;
        }
    }
    return chosen;
}

void KLTransceiver::resumeAccepting(KLLoopAcceptor& acceptor)
{
    acceptor.resumeAccepting();
    for (std::size_t loop = 0; loop < receiveLoops_.size(); ++loop)
        signalChanges(loop);
}

std::size_t KLTransceiver::connectionCount(const std::string& ownerName)
{
    std::lock_guard<std::recursive_mutex> lock(connectionLock_);
    auto found = connectionsByOwner_.find(ownerName);
    return found == connectionsByOwner_.end() ? 0 : found->second;
}

std::size_t KLTransceiver::closeFirst(std::size_t count, const Rank& rank)
{
    std::vector<std::shared_ptr<KLTransceiverConnection>> chosen;
    {
        // One pass for the whole batch, under the shared look-up lock only:
        // requests find their connections meanwhile.
        std::vector<std::pair<RankKey, KLTransceiverConnection*>> candidates;
        std::shared_lock<std::shared_mutex> lock(lookupLock_);
        for (const auto& [name, connection] : connections_) {
            RankKey key;
            if (connection && rank(*connection, key))
                candidates.emplace_back(key, connection.get());
        }
        count = std::min(count, candidates.size());
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
        chosen.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            chosen.push_back(candidates[i].second->shared_from_this());
    }
    // Closed with no hub lock held: the removal takes the hub's locks itself.
    for (const auto& connection : chosen)
        connection->closeNow();
    return chosen.size();
}

std::size_t KLTransceiver::closeOldestEvictableConnections(std::size_t count, KLEvictionTier upTo)
{
    const std::int64_t now = klplatform::steadyNanoseconds();
    return closeFirst(count, [this, now, upTo](const KLTransceiverConnection& connection, RankKey& key) {
        const KLTransceiverConnection::EvictionKey place = connection.evictionKey(now, limits_);
        key = {static_cast<std::int64_t>(place.tier), place.since};
        return place.tier <= upTo && connection.evictable();
    });
}

std::size_t KLTransceiver::closeStalledConnections(std::size_t count, bool filesOnly, std::int64_t stalledNanoseconds)
{
    const std::int64_t latest = klplatform::steadyNanoseconds() - stalledNanoseconds;
    // Each closed one drops its queued answers, so the files they held are
    // closed before this returns.
    return closeFirst(count, [latest, filesOnly](const KLTransceiverConnection& connection, RankKey& key) {
        const std::int64_t since = connection.outputStalledSince();
        const bool holdsFiles = connection.queuedFileCount() > 0;
        key = {holdsFiles ? 0 : 1, since};
        return since != 0 && since <= latest && (holdsFiles || !filesOnly);
    });
}

bool KLTransceiver::makeDescriptorRoom(std::size_t count)
{
    KLDescriptorAccount& account = KLDescriptorAccount::shared();
    if (account.hasRoom(count))
        return true;
    // Kept files serve no one now; a peer that does not read, no one ever.
    KLOpenFileCache::shared().closeDescriptors();
    // Only files come back at once (a socket when its socket jobs let go):
    // one connection at a time, as many as it takes.
    while (!account.hasRoom(count)) {
        if (closeStalledConnections(1, true) == 0)
            return false;
    }
    return true;
}

void KLTransceiver::addServer(const std::shared_ptr<KLTransceiverServerL0>& server)
{
    if (!server)
        return;
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    server->joinJoinedTask(housekeepingTask_);
    std::unique_lock<std::shared_mutex> change(lookupLock_);
    servers_[server->name()] = server;
}

void KLTransceiver::removeServer(const std::string& name)
{
    std::shared_ptr<KLTransceiverServerL0> server;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        auto found = servers_.find(name);
        if (found == servers_.end())
            return;
        std::unique_lock<std::shared_mutex> change(lookupLock_);
        server = std::move(found->second);
        servers_.erase(found);
    }
    // A last reference ends the server's jobs here, with no lock held.
}

void KLTransceiver::wakeSender()
{
    sendWake_.signal();
}

void KLTransceiver::wakeReceiver()
{
    for (std::size_t loop = 0; loop < receiveLoops_.size(); ++loop)
        wakeReceiver(loop);
}

void KLTransceiver::wakeReceiver(std::size_t index)
{
    ReceiveLoop& loop = *receiveLoops_[index % receiveLoops_.size()];
    loop.news = true;
    wakeIfWaiting(loop);
}

void KLTransceiver::signalChanges(std::size_t index)
{
    ReceiveLoop& loop = *receiveLoops_[index % receiveLoops_.size()];
    loop.changed = true;
    wakeIfWaiting(loop);
}

void KLTransceiver::wakeIfWaiting(ReceiveLoop& loop)
{
    // The loop sets waiting before it looks at its news, changes and mail
    // for the last time, and this reads waiting after one of them was set:
    // one of the two sees the other.
    if (loop.waiting.exchange(false))
        loop.wake.signal();
}

void KLTransceiver::postToLoop(std::size_t index, std::function<void()> work)
{
    ReceiveLoop& loop = *receiveLoops_[index % receiveLoops_.size()];
    {
        std::lock_guard<std::mutex> lock(loop.mailLock);
        loop.mail.push_back(std::move(work));
        loop.mailCount = loop.mail.size();
    }
    // A loop that is busy takes its mail at the end of its pass.
    if (loop.waiting.exchange(false)) {
        loop.news = true;
        loop.wake.signal();
    }
}

bool KLTransceiver::mailPending() const
{
    for (const auto& loop : receiveLoops_)
        if (loop->mailCount.load() > 0)
            return true;
    return false;
}

std::string KLTransceiver::receiveJobName()
{
    std::lock_guard<std::recursive_mutex> lock(connectionLock_);
    return receiveLoops_.front()->jobName;
}

void KLTransceiver::taskDone(const std::string& serverName)
{
    std::shared_ptr<KLTransceiverServerL0> server = findServer(serverName);
    if (!server)
        return;
    KLJobMessage message(serverName, KLJobMessageRequestDone, "");
    message.parameters["ctask"] = server->currentJoinedTask();
    server->leaveCurrentJoinedTask("");
    globalCombinedTask.post(server->notifyName(), message);
    // Called on the server's own processing job: had its pool and the hub
    // let it go meanwhile, this would be the last reference, and the server
    // would end on the thread it waits for. The housekeeping lets it go.
    std::lock_guard<std::mutex> lock(housekeepingLock_);
    releasedServers_.push_back(std::move(server));
}
