// KLTransceiverServerL0Socket: the listener job, connection making and the
// client variant's connect.
#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include "core/KLConsole.h"
#include "core/KLPeerLines.h"
#include "core/KLFendalScheduler2.h"
#include "network/KLDescriptorAccount.h"
#include "network/KLSocketIPvx.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLLoopAcceptor.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "platform/KLPlatformSocket.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <exception>

namespace {

constexpr int capPollMilliseconds = KLHttpLimits::capPollMilliseconds;
constexpr int releasePollMilliseconds = KLHttpLimits::releasePollMilliseconds;

// Whether a newcomer would find no place: the connections held are at
// their budget, or the process's descriptors (files of queued answers,
// bodies, scripts) leave none for its socket.
bool noPlace(KLTransceiver& hub, std::size_t budget)
{
    return hub.connectionsHeld() >= budget || !KLDescriptorAccount::shared().hasRoom(1);
}
// The place of one newcomer, claimed before its peer is accepted; empty
// when noPlace.
KLTransceiver::PlaceClaim claimPlace(KLTransceiver& hub, std::size_t budget)
{
    if (!KLDescriptorAccount::shared().hasRoom(1))
        return {};
    return hub.claimPlace(budget);
}
// Whether a batch of newcomers would find places: the receive loops may
// take the peers again without handing them back at once.
bool roomToSpare(KLTransceiver& hub, std::size_t budget)
{
    const std::size_t batch = std::max<std::size_t>(1, std::min(KLHttpLimits::evictionBatch, budget / 4));
    return hub.connectionsHeld() + batch < budget && KLDescriptorAccount::shared().hasRoom(batch + 1);
}
constexpr std::int64_t refusalReportNanoseconds = KLHttpLimits::refusalReportNanoseconds;

// A port option is a decimal number from 0 to 65535 and nothing else.
bool parsePort(const std::string& text, unsigned& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

KLTransceiverServerL0Socket::KLTransceiverServerL0Socket(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader,
                                                         KLTransceiver* sender, const std::string& ownerName,
                                                         const std::string& serverId, const std::string& notifyName,
                                                         const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL0(scheduler, sender, ownerName, serverId, notifyName, callback), serverHeader_(serverHeader),
      target_(nullptr), typeText_(typeText), listening_(true)
{
    if (serverHeader_ != nullptr) {
        portText_ = serverHeader_->option("tcp_port", "2098");
        address_ = serverHeader_->option("tcp_address", "127.0.0.1");
        schemeName_ = serverHeader_->schemeName();
    }
}

KLTransceiverServerL0Socket::KLTransceiverServerL0Socket(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                                         const std::string& ownerName, const std::string& serverId,
                                                         KLXHeader* target, const std::string& notifyName,
                                                         const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL0(scheduler, sender, ownerName, serverId, notifyName, callback), serverHeader_(nullptr),
      target_(target), typeText_(typeText), listening_(false)
{
    setIsServer(false);
}

KLTransceiverServerL0Socket::~KLTransceiverServerL0Socket()
{
    halt();
}

bool KLTransceiverServerL0Socket::start()
{
    if (serverHeader_ != nullptr)
        return startListening();
    return connectToTarget();
}

void KLTransceiverServerL0Socket::stop()
{
    listening_ = false;
    stopWake_.signal();
}

void KLTransceiverServerL0Socket::stopJobs()
{
    stop();
    KLTransceiverServerL0::stopJobs();
}

void KLTransceiverServerL0Socket::waitForJobs()
{
    waitForJob(listenerJobId_, listenerThread_.load());
    KLTransceiverServerL0::waitForJobs();
}

bool KLTransceiverServerL0Socket::isKnownServerType(const std::map<std::string, std::string>& values)
{
    auto found = values.find("type");
    const std::string type = found == values.end() ? "none" : found->second;
    return type == "HTTP" || type == "HTTPS" || type == "DirectSocket" || type == "KERBO";
}

bool KLTransceiverServerL0Socket::startListening()
{
    if (scheduler() == nullptr || listenerJobId_ != 0)
        return false;
    KLFendalJobOptions options;
    options.name = "KLTransceiverServerL0" + typeText_ + name();
    options.stopFunction = [this] { stop(); };
    listenerJobName_ = options.name;
    listenerJobId_ = scheduler()->submit(
        [this](KLFendalJobParametersAndResult* parameters) {
            listenLoop();
            return parameters;
        },
        nullptr, options);
    return true;
}

bool KLTransceiverServerL0Socket::pauseUnlessStopped(int milliseconds)
{
    // The stop wake is never drained: once signalled, it ends this wait and
    // every later one at once.
    return !klplatform::waitReadable(stopWake_.descriptor(), milliseconds) && listening_;
}

void KLTransceiverServerL0Socket::listenLoop()
{
    listenerThread_ = std::this_thread::get_id();
    try {
        KLTransceiver* hub = sender();
        const KLHttpLimits limits = hub != nullptr ? hub->limits() : KLHttpLimits{};
        KLSocketIPvx listener;
        listener.setStopDescriptor(stopWake_.descriptor());

        KLServerCallback_t record;
        record.kind = KLServerEventListenFailed;
        record.values["address"] = address_;
        record.values["port"] = portText_;
        record.values["ID"] = name();
        record.values["protocolstring"] = schemeName_;

        unsigned port = 0;
        if (!parsePort(portText_, port)) {
            klconsole::err("tcp_port \"" + portText_ + "\" is not a port number (0 to 65535)");
            report(record);
            return;
        }
        listener.listen(address_, port, klplatform::maximumBacklog());
        record.values["port"] = std::to_string(port);
        while (!listener.isListening()) {
            if (!listening_)
                break;
            report(record);
            if (!pauseUnlessStopped(limits.listenRetryMilliseconds))
                break;
            listener.listen(address_, port, klplatform::maximumBacklog());
        }
        if (!listening_ || !listener.isListening())
            return;
        record.kind = KLServerEventListening;
        report(record);

        limits_ = limits;
        budget_ = limits.connectionBudgetFor(klplatform::descriptorLimit());
        // The type is this server's own and never changes: one look decides
        // for every peer.
        knownType_ = isKnownServerType({{"type", typeText_}});
        acceptedTemplate_.kind = KLServerEventAccepted;
        acceptedTemplate_.values["ID"] = name();
        acceptedTemplate_.values["localaddress"] = record.values["address"];
        acceptedTemplate_.values["localport"] = record.values["port"];
        acceptedTemplate_.values["localprotocolstring"] = record.values["protocolstring"];
        acceptedTemplate_.values["remoteaddress"];
        acceptedTemplate_.values["remoteport"];
        if (hub == nullptr) {
            takePeersHere(listener, false);
            return;
        }
        loopRecords_.resize(hub->receiveLoops());
        acceptor_ = std::make_shared<KLLoopAcceptor>(
            listener.listeningDescriptors(),
            [this](std::size_t loop, std::size_t most) { return takeOnLoop(loop, most); },
            [this] { handBackWake_.signal(); });
        hub->addAcceptor(acceptor_);
        // Whichever way this job ends, no loop accepts from here on, and
        // none is still accepting, before the listening sockets close.
        struct Withdraw {
            KLTransceiver& hub;
            KLLoopAcceptor& acceptor;
            const std::shared_ptr<KLLoopAcceptor>& registered;
            ~Withdraw()
            {
                hub.removeAcceptor(registered);
                acceptor.close();
            }
        } withdraw{*hub, *acceptor_, acceptor_};
        std::vector<klplatform::PollEntry> waits(2);
        while (listening_) {
            // The receive loops take the peers; this waits for a stop or for
            // them to hand the peers back.
            waits[0] = {};
            waits[0].fd = stopWake_.descriptor();
            waits[0].wantRead = true;
            waits[1] = {};
            waits[1].fd = handBackWake_.descriptor();
            waits[1].wantRead = true;
            if (klplatform::pollEntries(waits, -1) < 0 && !pauseUnlessStopped(capPollMilliseconds))
                break;
            if (!listening_ || !waits[1].readable)
                continue;
            handBackWake_.drain();
            takePeersHere(listener, true);
            if (listening_)
                hub->resumeAccepting(*acceptor_);
        }
    } catch (const std::exception& error) {
        klconsole::err("listener " + name() + ": " + error.what());
    } catch (...) {
        klconsole::err("listener " + name() + ": unknown error");
    }
}

void KLTransceiverServerL0Socket::takePeersHere(KLSocketIPvx& listener, bool loopsWaiting)
{
    KLTransceiver* hub = sender();
    const KLAcceptFilter acceptEveryPeer = [](KLHostInfo_t&) { return true; };
    std::shared_ptr<KLSocketIPvx> waiting;
    while (listening_) {
        if (hub != nullptr && noPlace(*hub, budget_)) {
            waitAtBudget(listener, *hub, budget_, limits_.acceptWaitMilliseconds);
            continue;
        }
        // Room for a batch of newcomers: the loops take them again.
        if (loopsWaiting && hub != nullptr && roomToSpare(*hub, budget_))
            return;
        if (!waiting)
            waiting = std::make_shared<KLSocketIPvx>();
        // The newcomer's place is claimed once a peer waits (a listener that
        // waits for one holds none), and before the peer is accepted.
        if (listener.waitForPeer(limits_.acceptWaitMilliseconds)) {
            KLTransceiver::PlaceClaim place;
            if (hub != nullptr) {
                place = claimPlace(*hub, budget_);
                if (!place)
                    continue;
            }
            if (listener.acceptWaiting(*waiting, limits_.acceptWaitMilliseconds, acceptEveryPeer) >= 0) {
                std::shared_ptr<KLSocketIPvx> accepted(std::move(waiting));
                admit(accepted, listenerRecord_, KLTransceiver::nextLoop, std::move(place));
                continue;
            }
        }
        // Nobody came, and there is a place: the loops wait for the next.
        if (loopsWaiting && hub != nullptr && !noPlace(*hub, budget_) && !listener.waitForPeer(0))
            return;
    }
}

bool KLTransceiverServerL0Socket::takeOnLoop(std::size_t loop, std::size_t most)
{
    KLTransceiver* hub = sender();
    if (hub == nullptr || !listening_)
        return false;
    KLServerCallback_t& record = loopRecords_[loop % loopRecords_.size()];
    for (std::size_t taken = 0; taken < most; ++taken) {
        // Claimed before the peer is accepted: another loop, or the
        // listener, that looks meanwhile finds the place taken.
        KLTransceiver::PlaceClaim place = claimPlace(*hub, budget_);
        if (!place) {
            acceptor_->stopAccepting();
            return false;
        }
        auto socket = std::make_shared<KLSocketIPvx>();
        int fd = -1;
        int error = 0;
        for (int listening : acceptor_->descriptors()) {
            if (listening < 0)
                break;
            fd = KLSocketIPvx::takePeer(*socket, listening, error);
            if (fd >= 0 || error != 0)
                break;
        }
        if (fd < 0) {
            // Out of descriptors: the listener job refuses peers through its
            // spare descriptor, or pauses, until some come back.
            if (klplatform::isDescriptorExhaustion(error)) {
                acceptor_->stopAccepting();
                return false;
            }
            return true;
        }
        admit(socket, record, hub->loopFor(loop), std::move(place));
    }
    return true;
}

void KLTransceiverServerL0Socket::admit(const std::shared_ptr<KLSocketIPvx>& accepted, KLServerCallback_t& record,
                                        std::size_t loop, KLTransceiver::PlaceClaim place)
{
    // Of an unknown type, the peer is closed with its socket.
    if (!knownType_)
        return;
    KLTransceiver* hub = sender();
    record = acceptedTemplate_;
    record.values.find("remoteaddress")->second = accepted->peerHost();
    record.values.find("remoteport")->second = accepted->peerPort();

    std::shared_ptr<KLTransceiverConnection> connection;
    std::string registered;
    try {
        connection = makeConnection(hub, name(), record, accepted);
        if (connection) {
            connection->tellOwnerBy(inputWaitingNotice());
            prepareConnection(*connection, limits_);
        }
        if (connection && hub != nullptr)
            registered = hub->addConnection(accepted, connection, loop);
        // Counted among the registered connections from here on (or never).
        place.release();
    } catch (const std::exception& error) {
        // A peer's failed handshake lands here: limited like every line a
        // peer causes.
        printPeerLine(KLPeerLine::ConnectionSetupFailed, std::string("accept: ") + error.what());
    }
    // A closing hub refuses the connection; the peer is dropped.
    if (registered.empty())
        return;
    report(record);
}

void KLTransceiverServerL0Socket::waitAtBudget(KLSocketIPvx& listener, KLTransceiver& hub, std::size_t budget,
                                               int waitMilliseconds)
{
    // At the budget a connection is taken only in place of another: waiting
    // peers take the places of connections that no request holds
    // (KLTransceiverConnection::evictable), first the oldest of those that
    // made no step forward in their time (KLEvictionTier::Stalled). Those
    // accepted just now get their grace to send their first bytes, and
    // those that made a step their shield, unless no other goes within the
    // grace: a flood is not let to replace a client before it could speak,
    // and a newcomer waits no longer than that. A lone newcomer costs one place;
    // while peers keep waiting (a flood that reconnects as it is closed) each
    // round closes twice as many as the last, up to a batch, so that the
    // listener keeps up with thousands a second. When every connection is
    // busy a peer waits one accept wait for one to end, and then it is
    // accepted and closed, so that it learns at once instead of hanging in
    // the backlog.
    if (listener.waitForPeer(0)) {
        const std::size_t batch = std::max<std::size_t>(1, std::min(KLHttpLimits::evictionBatch, budget / 4));
        evictionRound_ = std::min(batch, std::max<std::size_t>(1, evictionRound_ * 2));
    } else {
        evictionRound_ = 1;
        if (!listener.waitForPeer(waitMilliseconds))
            return;
    }
    // Short of descriptors rather than of connections: the files of kept
    // entries and of answers nobody reads come back at once.
    if (hub.connectionsHeld() < budget && hub.makeDescriptorRoom(1))
        return;
    const auto evicted = [&](KLEvictionTier upTo) {
        if (hub.closeOldestEvictableConnections(evictionRound_, upTo) == 0)
            return false;
        // Their descriptors are closed once the socket jobs let go of them:
        // the newcomers wait for that, so that the reserve stays whole.
        for (int waited = 0; waited < waitMilliseconds && noPlace(hub, budget); waited += releasePollMilliseconds) {
            if (!pauseUnlessStopped(releasePollMilliseconds))
                break;
        }
        return true;
    };
    if (evicted(KLEvictionTier::Stalled))
        return;
    // Meanwhile a connection may end, one may use up its grace or shield,
    // or answers may be queued (and their files given back by a peer that
    // does not read). Past the grace any connection no request holds goes.
    const auto grace = static_cast<int>(hub.limits().firstStepGraceMicroseconds / 1000);
    for (int waited = 0; waited < waitMilliseconds; waited += capPollMilliseconds) {
        if (!pauseUnlessStopped(capPollMilliseconds))
            return;
        if (!noPlace(hub, budget) || (hub.connectionsHeld() < budget && hub.makeDescriptorRoom(1)))
            return;
        if (evicted(waited + capPollMilliseconds >= grace ? KLEvictionTier::Progressing : KLEvictionTier::Stalled))
            return;
    }
    evictionRound_ = 0;
    // Still no place: a connection whose peer has read nothing of its
    // answers all this while makes room before anyone is refused.
    if (!noPlace(hub, budget) || hub.closeOldestEvictableConnections(1) > 0 ||
        hub.closeStalledConnections(1, false, std::int64_t{waitMilliseconds} * 1000000) > 0)
        return;
    const int refused = listener.refuseWaiting();
    if (refused <= 0)
        return;
    // One line a second at most, with the count since the last one.
    refusedSinceReport_ += static_cast<std::size_t>(refused);
    const std::int64_t now = klplatform::steadyNanoseconds();
    if (lastRefusalReport_ != 0 && now - lastRefusalReport_ < refusalReportNanoseconds)
        return;
    lastRefusalReport_ = now;
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    // The bound port: a server started on port 0 names the one it got.
    klconsole::err("listener " + host + ":" + std::to_string(listener.boundPort()) + ": " + std::to_string(budget) +
                   " connections open, all busy; " + std::to_string(refusedSinceReport_) + " peers refused");
    refusedSinceReport_ = 0;
}

std::shared_ptr<KLTransceiverConnection>
KLTransceiverServerL0Socket::makeConnection(KLTransceiver* sender, const std::string& serverName,
                                            const KLServerCallback_t& peerRecord, const std::shared_ptr<KLSocketIPvx>&)
{
    const std::uint64_t timeout = sender != nullptr ? sender->limits().connectionTimeoutMicroseconds
                                                    : KLTransceiverConnection::defaultTimeoutMicroseconds;
    KLConnectionRemover remover = [](KLTransceiver& hub, KLTransceiverConnection* connection) {
        hub.removeConnection(connection->name());
    };
    return std::make_shared<KLTransceiverConnection>(sender, serverName, notifyName(), peerRecord, std::move(remover),
                                                     timeout);
}

bool KLTransceiverServerL0Socket::connectToTarget()
{
    if (target_ == nullptr)
        return false;
    const std::string host = target_->host();
    const auto port = static_cast<unsigned>(target_->port());
    // The endpoint outlives this request: it must not keep its address.
    target_ = nullptr;
    KLTransceiver* hub = sender();
    const int connectTimeout =
        hub != nullptr ? hub->limits().connectTimeoutMilliseconds : KLSocketIPvx::defaultConnectTimeoutMs;
    auto socket = std::make_shared<KLSocketIPvx>();
    // A stop (the hub going down) ends the connect, and a TLS handshake after
    // it, at once instead of after their limits.
    socket->setStopDescriptor(stopWake_.descriptor());
    if (socket->connect(host, port, connectTimeout) != 0)
        return false;
    if (socket->descriptor() < 0)
        return false;
    try {
        if (hub == nullptr)
            return false;
        KLServerCallback_t empty;
        auto connection = makeConnection(hub, name(), empty, socket);
        if (!connection)
            return false;
        connection->tellOwnerBy(inputWaitingNotice());
        socket->setStopDescriptor(-1);
        // The end of the peer's input can be part of an answer (one framed
        // by the end of the connection): the reader is told of it.
        connection->reportInputEnd();
        std::string registered = hub->addConnection(socket, connection);
        if (registered.empty())
            return false;
        setConnectionName(registered);
    } catch (...) {
        return false;
    }
    return true;
}
