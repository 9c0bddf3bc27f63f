// KLTransceiverServer: work queue, buffer-processing job, event reporting
// and the halt that every server goes through before it is destroyed.
#include "network/kltransceiver/KLTransceiverServer.h"

#include "core/KLConsole.h"
#include "core/KLFendalScheduler2.h"
#include "core/KLJobMessage.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <exception>

namespace {

constexpr auto bufferJobWait = std::chrono::milliseconds(KLHttpLimits::bufferJobWaitMilliseconds);

} // namespace

KLTransceiverServer::KLTransceiverServer(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                         const std::string& ownerName, const std::string& serverId,
                                         const std::string& notifyName, const KLServerCallback& callback)
    : KLJobWithTimeout(sender != nullptr ? sender->limits().endpointTimeoutMicroseconds : defaultTimeoutMicroseconds),
      callback_(callback), scheduler_(scheduler), sender_(sender), ownerName_(ownerName), serverId_(serverId),
      notifyName_(notifyName)
{
    noticeTarget_->server = this;
    if (sender != nullptr)
        owner_ = sender->findClient(ownerName);
    lanes_.push_back(std::make_unique<Lane>());
    // Being the first member of a joined task makes the server reachable on
    // the bus under its job name.
    newJoinedTask("server_" + ownerName);
}

KLTransceiverServer::~KLTransceiverServer()
{
    halt();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    KLServerCallback_t record;
    record.kind = KLServerEventClosed;
    record.values["ID"] = name();
    record.values["roll"] = isServer_ ? "server" : "client";
    report(record);
}

KLTransceiver* KLTransceiverServer::findParties(const std::string& connectionName, const std::string& ownerName,
                                                std::shared_ptr<KLTransceiverConnection>& connection,
                                                std::shared_ptr<KLTransceiverClient>& client)
{
    KLTransceiver* hub = sender();
    if (hub == nullptr)
        return nullptr;
    connection = hub->findConnection(connectionName);
    client = ownerName == ownerName_ ? ownerClient() : hub->findClient(ownerName);
    return connection && client ? hub : nullptr;
}

std::shared_ptr<KLTransceiverClient> KLTransceiverServer::ownerClient()
{
    if (std::shared_ptr<KLTransceiverClient> client = owner_.lock())
        return client;
    KLTransceiver* hub = sender();
    return hub != nullptr ? hub->findClient(ownerName_) : nullptr;
}

void KLTransceiverServer::report(KLServerCallback_t& record)
{
    reportServerEvent(callback_, record);
}

bool KLTransceiverServer::handleMessage(KLJobMessage&)
{
    return true;
}

bool KLTransceiverServer::timedOut()
{
    if (isServer_)
        return false;
    if (ended_)
        return true;
    return KLJobWithTimeout::timedOut();
}

void KLTransceiverServer::receive(const std::string&, const std::string&)
{}

void KLTransceiverServer::receiveFrom(const std::shared_ptr<KLTransceiverConnection>&,
                                      const std::string& connectionName, const std::string& ownerName)
{
    receive(connectionName, ownerName);
}

void KLTransceiverServer::leaveTaskOf(const KLXHeader& message)
{
    if (message.role() != KLMessageRoleResponse)
        leaveJoinedTask(message.taskName());
}

bool KLTransceiverServer::startSending(const KLXHeader& message)
{
    touch();
    if (!timedOut())
        return true;
    leaveTaskOf(message);
    return false;
}

bool KLTransceiverServer::send(const std::string&, const std::shared_ptr<KLXHeader>& message)
{
    if (message)
        leaveJoinedTask(message->taskName());
    return false;
}

bool KLTransceiverServer::sendTo(KLTransceiverConnection& connection, const std::shared_ptr<KLXHeader>& message)
{
    return send(connection.name(), message);
}

bool KLTransceiverServer::deferAnswer(const std::string&)
{
    return false;
}

bool KLTransceiverServer::answerUnderway(const std::string&)
{
    return false;
}

void KLTransceiverServer::stop()
{
    klconsole::out("KLTransceiverServer::stop()");
}

bool KLTransceiverServer::attachSender(KLTransceiver* sender)
{
    KLTransceiver* none = nullptr;
    return sender_.compare_exchange_strong(none, sender);
}

void KLTransceiverServer::detachSender(KLTransceiver* sender)
{
    sender_.compare_exchange_strong(sender, nullptr);
}

KLTransceiver* KLTransceiverServer::sender()
{
    return sender_.load();
}

std::string KLTransceiverServer::notifyName()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return notifyName_;
}

std::string KLTransceiverServer::serverId()
{
    // A listening server's id is given at construction and never changes;
    // an endpoint's changes with each request it sends.
    if (isServer_)
        return serverId_;
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return serverId_;
}

void KLTransceiverServer::setServerId(const std::string& id)
{
    // Only an endpoint's id changes once it runs (sendOverConnection); a
    // listening server's is set before anything else sees the server.
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    serverId_ = id;
}

std::string KLTransceiverServer::connectionName()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return connectionName_;
}

void KLTransceiverServer::setConnectionName(const std::string& connection)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    connectionName_ = connection;
}

std::string KLTransceiverServer::bufferJobName() const
{
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    return lanes_.front()->jobName;
}

std::size_t KLTransceiverServer::processingJobs() const
{
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    return lanes_.size();
}

void KLTransceiverServer::setProcessingJobs(std::size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    for (const auto& lane : lanes_)
        if (lane->jobId != 0)
            return;
    lanes_.clear();
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
        lanes_.push_back(std::make_unique<Lane>());
}

std::size_t KLTransceiverServer::laneOf(const std::string& connectionName) const
{
    if (lanes_.size() == 1)
        return 0;
    return std::hash<std::string>{}(connectionName) % lanes_.size();
}

void KLTransceiverServer::wakeLane(Lane& lane, bool stop)
{
    std::lock_guard<std::mutex> wake(lane.wakeLock);
    if (stop)
        lane.running = false;
    else
        lane.workPending = true;
    lane.wakeCondition.notify_all();
}

void KLTransceiverServer::dataArrived(const std::string& connectionName)
{
    Lane* lane;
    {
        std::lock_guard<std::recursive_mutex> lock(queueLock_);
        lane = lanes_[laneOf(connectionName)].get();
    }
    std::lock_guard<std::mutex> wake(lane->wakeLock);
    lane->wakeCondition.notify_all();
}

void KLTransceiverServer::connectionRemoved(const std::string& connectionName)
{
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    Lane& lane = *lanes_[laneOf(connectionName)];
    if (lane.pending.erase(connectionName) == 0)
        return;
    for (auto item = lane.queue.begin(); item != lane.queue.end(); ++item) {
        if (item->first == connectionName) {
            lane.queue.erase(item);
            break;
        }
    }
}

KLInputWaitingNotice KLTransceiverServer::inputWaitingNotice()
{
    noticeTarget_->onReadingThread = processesOnReadingThread();
    return noticeTarget_;
}

void KLTransceiverServer::NoticeTarget::inputWaiting(KLTransceiverConnection& connection, bool onItsLoop)
{
    // The receive loop that owns the connection processes it: right after
    // its own read, or after its current reads for what was announced
    // elsewhere (output drained on the send job, an answer made elsewhere).
    if (onReadingThread && !onItsLoop) {
        postToLoop(shared_from_this(), connection, [](KLTransceiverServer& server, KLTransceiverConnection& posted) {
            server.processWorkItem(posted.shared_from_this(), posted.name(), server.ownerName());
        });
        return;
    }
    if (KLTransceiverServer* entered = enter()) {
        if (onReadingThread)
            entered->processWorkItem(connection.shared_from_this(), connection.name(), entered->ownerName());
        else
            entered->dataArrived(connection.name());
        leave();
    }
}

void KLTransceiverServer::postToLoop(const std::shared_ptr<NoticeTarget>& target, KLTransceiverConnection& connection,
                                     std::function<void(KLTransceiverServer&, KLTransceiverConnection&)> work)
{
    if (connection.hub() == nullptr)
        return;
    connection.hub()->postToLoop(connection.receiveLoop(),
                                 [target, connection = connection.shared_from_this(), work = std::move(work)] {
                                     // A server that halted meanwhile is not entered.
                                     if (KLTransceiverServer* server = target->enter()) {
                                         work(*server, *connection);
                                         target->leave();
                                     }
                                 });
}

void KLTransceiverServer::processOnItsLoop(KLTransceiverConnection& connection)
{
    onItsLoop(connection, [this](KLTransceiverConnection& posted) {
        processWorkItem(posted.shared_from_this(), posted.name(), ownerName());
    });
}

void KLTransceiverServer::onItsLoop(KLTransceiverConnection& connection,
                                    std::function<void(KLTransceiverConnection&)> work)
{
    if (!halted_)
        postToLoop(noticeTarget_, connection,
                   [work = std::move(work)](KLTransceiverServer&, KLTransceiverConnection& posted) { work(posted); });
}

KLTransceiverServer* KLTransceiverServer::NoticeTarget::enter()
{
    // Counted first: a halt that begins now waits for this call, or this
    // call sees the halt and goes no further.
    if ((calls.fetch_add(1) & halting) != 0) {
        leave();
        return nullptr;
    }
    return server;
}

void KLTransceiverServer::NoticeTarget::leave()
{
    if (calls.fetch_sub(1) == (halting | 1))
        calls.notify_all();
}

void KLTransceiverServer::NoticeTarget::closeAndWait()
{
    calls.fetch_or(halting);
    for (std::uint32_t now = calls.load(); now != halting; now = calls.load())
        calls.wait(now);
}

void KLTransceiverServer::processWorkItem(const std::shared_ptr<KLTransceiverConnection>& connection,
                                          const std::string& connectionName, const std::string& ownerName)
{
    touch();
    {
        // Marked before the server takes the connection's input, so that
        // it never looks idle or finished between taking the input and
        // answering it; a request that outlives the work item (an answer
        // made elsewhere, a next request carried over) is held by the
        // protocol server itself (holdForRequest).
        if (connection)
            connection->beginProcessing();
        try {
            receiveFrom(connection, connectionName, ownerName);
        } catch (const std::exception& error) {
            // One bad request must not end the server: report it, close
            // that connection, go on with the others.
            klconsole::err(std::string("closing on catch... with ") + error.what());
            if (connection)
                connection->close();
        } catch (...) {
            klconsole::err("closing on catch... with unknown error");
            if (connection)
                connection->close();
        }
        if (connection)
            connection->endProcessing();
    }
}

void KLTransceiverServer::enqueueWork(const std::string& connectionName, const std::string& ownerName)
{
    Lane* lane;
    {
        std::lock_guard<std::recursive_mutex> lock(queueLock_);
        if (halted_)
            return;
        const std::size_t index = laneOf(connectionName);
        lane = lanes_[index].get();
        if (lane->pending.insert(connectionName).second)
            lane->queue.emplace_back(connectionName, ownerName);
        if (lane->jobId == 0 && scheduler_ != nullptr) {
            lane->running = true;
            KLFendalJobOptions options;
            options.name = "KLTransceiverServer_bufferprocess" + name();
            // Further jobs of one server are told apart by their number.
            if (index > 0)
                options.name += "#" + std::to_string(index + 1);
            options.stopFunction = [this, lane] { wakeLane(*lane, true); };
            lane->jobName = options.name;
            lane->jobId = scheduler_->submit(
                [this, lane](KLFendalJobParametersAndResult* parameters) {
                    bufferProcessLoop(*lane);
                    return parameters;
                },
                nullptr, options);
        }
    }
    wakeLane(*lane, false);
}

void KLTransceiverServer::bufferProcessLoop(Lane& lane)
{
    lane.thread = std::this_thread::get_id();
    while (lane.running) {
        for (;;) {
            std::pair<std::string, std::string> item;
            {
                std::lock_guard<std::recursive_mutex> lock(queueLock_);
                if (lane.queue.empty())
                    break;
                item = std::move(lane.queue.front());
                lane.queue.pop_front();
                lane.pending.erase(item.first);
                if (lane.queue.empty()) {
                    std::lock_guard<std::mutex> wake(lane.wakeLock);
                    lane.workPending = false;
                }
            }
            if (!lane.running)
                break;
            KLTransceiver* hub = sender();
            std::shared_ptr<KLTransceiverConnection> connection =
                hub != nullptr ? hub->findConnection(item.first) : nullptr;
            processWorkItem(connection, item.first, item.second);
        }
        std::unique_lock<std::mutex> wake(lane.wakeLock);
        lane.wakeCondition.wait_for(wake, bufferJobWait, [&lane] { return lane.workPending || !lane.running; });
    }
}

void KLTransceiverServer::stopJobs()
{
    for (const auto& lane : lanes_)
        wakeLane(*lane, true);
}

void KLTransceiverServer::waitForJobs()
{
    std::vector<std::pair<std::int64_t, std::thread::id>> jobs;
    {
        std::lock_guard<std::recursive_mutex> lock(queueLock_);
        for (const auto& lane : lanes_)
            jobs.emplace_back(lane->jobId, lane->thread.load());
    }
    for (const auto& [id, thread] : jobs)
        waitForJob(id, thread);
}

void KLTransceiverServer::waitForJob(std::int64_t jobId, const std::thread::id& jobThread)
{
    if (scheduler_ == nullptr || jobThread == std::this_thread::get_id())
        return;
    // A running job only completes its pass (it does not repeat anyway).
    waitUntilFinished(*scheduler_, jobId);
}

void KLTransceiverServer::halt()
{
    if (halted_.exchange(true))
        return;
    // No notice reaches the server from now on; the calls under way end
    // first. Those are the receive loops' and the notices of endpoints'
    // input, none of which halts a server: a server is halted by the hub's
    // teardown, the removal of its handler or its pool.
    noticeTarget_->closeAndWait();
    // No message may reach the server from now on, and a delivery under
    // way has ended.
    detachFromBus();
    {
        std::lock_guard<std::recursive_mutex> lock(queueLock_);
        for (const auto& lane : lanes_) {
            lane->queue.clear();
            lane->pending.clear();
        }
    }
    stopJobs();
    // Children of this server's requests are killed and reaped, so that no
    // job waits for a script that may run for minutes.
    if (KLTransceiver* hub = sender())
        hub->scriptRunners().stop(name());
    waitForJobs();
}

bool KLTransceiverServer::sendOverConnection(const std::shared_ptr<KLXHeader>& message)
{
    if (isServer_ || !message)
        return false;
    // On a closing connection the request would be queued where nothing
    // writes it any more.
    if (!connectionOpen()) {
        leaveTaskOf(*message);
        return false;
    }
    const bool request = message->role() == KLMessageRoleRequest;
    if (request) {
        setServerId(message->name());
        // Before the first byte can go out: the answer may follow at once.
        awaitingAnswer_ = true;
    }
    const bool sent = send(connectionName(), message);
    if (request && !sent)
        awaitingAnswer_ = false;
    return sent;
}

bool KLTransceiverServer::connectionOpen()
{
    if (retired_)
        return false;
    KLTransceiver* hub = sender();
    std::shared_ptr<KLTransceiverConnection> connection =
        hub != nullptr ? hub->findConnection(connectionName()) : nullptr;
    return connection && connection->phase() == KLConnectionPhase::Open;
}

void KLTransceiverServer::answerArrived(KLTransceiverConnection& connection)
{
    connection.leaveCurrentJoinedTask("");
    if (KLTransceiver* hub = sender())
        hub->taskDone(name());
}
