// KLURLHookService: see the header.
#include "network/kltransceiver/KLURLHookService.h"

#include "core/KLConsole.h"
#include "core/KLFendalScheduler2.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"

#include <exception>

const std::string KLURLHookService::doneTaskParameter = "ctask";
const std::string KLURLHookService::failedParameter = "failed";
const std::string KLURLHookService::requestParameter = "request";
const std::string KLURLHookService::lostAnswer = "the connection ended before the answer arrived";

KLURLHookService::KLURLHookService(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                                   const KLServerCallback& callback, KLServerFactory serverFactory,
                                   const std::string& notifyName)
    : KLTransceiverServer(scheduler, sender, ownerName, "", notifyName, callback),
      serverFactory(std::move(serverFactory))
{
    newJoinedTask("urlhook_" + name());
    setServerId(name());
}

KLURLHookService::~KLURLHookService()
{
    halt();
    std::map<std::string, std::shared_ptr<KLTransceiverServerL0>> dropped;
    std::vector<std::shared_ptr<KLTransceiverServerL0>> released;
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        waitingRequests.clear();
        idleEndpoints.clear();
        inFlight_.clear();
        dropped.swap(endpoints);
        released.swap(released_);
    }
    // The hub still holds the endpoints in its server registry; they end
    // when it lets them go.
    dropped.clear();
    released.clear();
    serverFactory = nullptr;
}

bool KLURLHookService::handleMessage(KLJobMessage& message)
{
    if (message.code == KLJobMessageObjectEnded) {
        // Housekeeping found the endpoint finished; an endpoint that could
        // not read its answer says why itself.
        auto reason = message.parameters.find(failedParameter);
        endpointFinished(message.name, reason != message.parameters.end() ? reason->second : lostAnswer);
    } else if (message.code == KLJobMessageRequestDone) {
        requestDone(message);
    }
    return true;
}

std::shared_ptr<KLXHeader> KLURLHookService::sendRequest(const std::shared_ptr<KLXHeader>& request, bool& failed,
                                                         bool priority)
{
    if (!request || sender() == nullptr) {
        failed = true;
        return request;
    }
    failed = false;
    const InFlight carried{request->name(), request->taskName()};
    // A send that fails because the chosen endpoint went away meanwhile is
    // tried once more, on another endpoint.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<KLTransceiverServerL0> endpoint;
        std::vector<std::shared_ptr<KLTransceiverServerL0>> dropped;
        bool queued = false;
        bool refused = false;
        {
            std::lock_guard<std::recursive_mutex> lock(busyLock());
            if (closing_) {
                refused = true;
            } else {
                endpoint = takeIdleEndpoint(dropped);
                if (endpoint) {
                    inFlight_[endpoint->name()] = carried;
                } else if (static_cast<int>(endpoints.size()) + connecting_ >= maxEndpoints) {
                    if (priority)
                        waitingRequests.push_front(request);
                    else
                        waitingRequests.push_back(request);
                    queued = true;
                } else {
                    // The slot is taken now; the connect happens with no lock.
                    ++connecting_;
                }
            }
        }
        release(dropped);
        if (refused)
            break;
        if (queued)
            return nullptr;
        if (!endpoint) {
            endpoint = openEndpoint(request);
            if (!endpoint)
                break;
        }
        // The request's task becomes the endpoint's current task: the hub
        // names it in the code-5 notice once the answer is in.
        endpoint->joinJoinedTask(request->taskName());
        if (endpoint->sendOverConnection(request))
            return request;
        if (endpoint->connectionOpen() && !endpoint->timedOut()) {
            // The endpoint is fine; the message itself could not be written
            // (not ready, or a target that would break the request line).
            {
                std::lock_guard<std::recursive_mutex> lock(busyLock());
                inFlight_.erase(endpoint->name());
                if (endpoints.count(endpoint->name()) != 0)
                    idleEndpoints.insert(endpoint->name());
            }
            failed = true;
            return request;
        }
        dropEndpoint(endpoint);
    }
    failed = true;
    return request;
}

std::shared_ptr<KLTransceiverServerL0>
KLURLHookService::takeIdleEndpoint(std::vector<std::shared_ptr<KLTransceiverServerL0>>& dropped)
{
    while (!idleEndpoints.empty()) {
        const std::string candidate = *idleEndpoints.begin();
        idleEndpoints.erase(idleEndpoints.begin());
        auto found = endpoints.find(candidate);
        if (found == endpoints.end())
            continue;
        std::shared_ptr<KLTransceiverServerL0> endpoint = found->second;
        // Finished: past its limit (asked once: the answer has the side
        // effect of ending the endpoint), or its connection is closing or
        // gone, where a request would never be written.
        if (endpoint->timedOut() || !endpoint->connectionOpen()) {
            endpoints.erase(found);
            dropped.push_back(std::move(endpoint));
            continue;
        }
        return endpoint;
    }
    return nullptr;
}

std::shared_ptr<KLTransceiverServerL0> KLURLHookService::openEndpoint(const std::shared_ptr<KLXHeader>& request)
{
    KLTransceiver* hub = sender();
    std::shared_ptr<KLTransceiverServerL0> endpoint;
    try {
        if (serverFactory && hub != nullptr)
            endpoint = serverFactory(scheduler(), hub, ownerName(), request->name(), request.get(), name(), callback_);
        // Known while it connects, so that stopping the pool cuts the connect
        // short; a pool that stops meanwhile starts nothing.
        bool stopping = false;
        if (endpoint) {
            std::lock_guard<std::recursive_mutex> lock(busyLock());
            stopping = closing_;
            if (!stopping)
                starting_.insert(endpoint);
        }
        // Connects (and, for HTTPS, completes the handshake): bounded by the
        // hub's connect and handshake limits and ended by a stop, with no
        // lock held.
        bool started = false;
        if (endpoint && !stopping) {
            try {
                started = endpoint->start();
            } catch (...) {
                std::lock_guard<std::recursive_mutex> lock(busyLock());
                starting_.erase(endpoint);
                throw;
            }
            std::lock_guard<std::recursive_mutex> lock(busyLock());
            starting_.erase(endpoint);
        }
        if (!started)
            endpoint.reset();
    } catch (const std::exception& error) {
        klconsole::err(std::string("outgoing endpoint: ") + error.what());
        endpoint.reset();
    }
    bool entered = false;
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        --connecting_;
        if (endpoint && !closing_) {
            endpoints[endpoint->name()] = endpoint;
            inFlight_[endpoint->name()] = InFlight{request->name(), request->taskName()};
            entered = true;
        } else if (!waitingRequests.empty()) {
            // The slot is free again: a waiting request may take it.
            scheduleWork();
        }
    }
    if (!entered) {
        if (endpoint) {
            std::vector<std::shared_ptr<KLTransceiverServerL0>> gone{endpoint};
            release(gone);
        }
        return nullptr;
    }
    // Entered first: a KLJobMessageObjectEnded for the endpoint can only come after the hub
    // knows it, and then finds it in the table.
    hub->addServer(endpoint);
    return endpoint;
}

void KLURLHookService::dropEndpoint(const std::shared_ptr<KLTransceiverServerL0>& endpoint)
{
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        endpoints.erase(endpoint->name());
        idleEndpoints.erase(endpoint->name());
        inFlight_.erase(endpoint->name());
        if (!waitingRequests.empty())
            scheduleWork();
    }
    if (KLTransceiver* hub = sender())
        hub->removeServer(endpoint->name());
    std::vector<std::shared_ptr<KLTransceiverServerL0>> gone{endpoint};
    release(gone);
}

void KLURLHookService::release(std::vector<std::shared_ptr<KLTransceiverServerL0>>& dropped)
{
    KLTransceiver* hub = sender();
    for (auto& endpoint : dropped) {
        if (hub != nullptr) {
            hub->removeServer(endpoint->name());
            // An endpoint lives for its one connection; one that is let go
            // does not leave the connection open until it times out.
            if (auto connection = hub->findConnection(endpoint->connectionName()))
                connection->close();
        }
    }
    dropped.clear();
}

void KLURLHookService::endpointFinished(const std::string& endpointName, const std::string& reason)
{
    if (KLTransceiver* hub = sender())
        hub->removeServer(endpointName);
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    auto found = endpoints.find(endpointName);
    if (found != endpoints.end()) {
        // Released on the work job: this is the delivery thread.
        released_.push_back(std::move(found->second));
        endpoints.erase(found);
        scheduleWork();
    }
    idleEndpoints.erase(endpointName);
    auto carried = inFlight_.find(endpointName);
    if (carried != inFlight_.end()) {
        reportFailure(carried->second, reason);
        inFlight_.erase(carried);
    }
    // Requests that wait are not left behind when their endpoints die.
    if (canSendWaiting())
        scheduleWork();
}

void KLURLHookService::requestDone(const KLJobMessage& message)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    if (message.parameters.count(doneTaskParameter) != 0) {
        KLJobMessage done(name(), KLJobMessageOthersLeft, "");
        done.parameters = message.parameters;
        globalCombinedTask.post(ownerName(), done);
    }
    if (endpoints.count(message.name) == 0)
        return;
    inFlight_.erase(message.name);
    idleEndpoints.insert(message.name);
    if (!waitingRequests.empty())
        scheduleWork();
}

void KLURLHookService::reportFailure(const InFlight& request, const std::string& reason)
{
    KLJobMessage done(name(), KLJobMessageOthersLeft, "");
    done.parameters[doneTaskParameter] = request.task;
    done.parameters[requestParameter] = request.request;
    done.parameters[failedParameter] = reason;
    globalCombinedTask.post(ownerName(), done);
}

bool KLURLHookService::canSendWaiting() const
{
    if (waitingRequests.empty() || closing_)
        return false;
    return !idleEndpoints.empty() || static_cast<int>(endpoints.size()) + connecting_ < maxEndpoints;
}

void KLURLHookService::scheduleWork()
{
    if (workScheduled_ || closing_ || scheduler() == nullptr)
        return;
    // Results of earlier runs are collected here, so that they do not pile
    // up in the scheduler.
    for (auto id = workJobs_.begin(); id != workJobs_.end();) {
        if (scheduler()->isFinished(*id)) {
            scheduler()->takeResult(*id);
            id = workJobs_.erase(id);
        } else {
            ++id;
        }
    }
    workScheduled_ = true;
    KLFendalJobOptions options;
    options.name = "KLURLHookService_waiting" + name();
    workJobs_.push_back(scheduler()->submit(
        [this](KLFendalJobParametersAndResult* parameters) {
            workLoop();
            return parameters;
        },
        nullptr, options));
}

void KLURLHookService::workLoop()
{
    for (;;) {
        std::vector<std::shared_ptr<KLTransceiverServerL0>> dropped;
        std::shared_ptr<KLXHeader> next;
        {
            std::lock_guard<std::recursive_mutex> lock(busyLock());
            dropped.swap(released_);
            if (canSendWaiting()) {
                next = waitingRequests.front();
                waitingRequests.pop_front();
            } else if (dropped.empty()) {
                workScheduled_ = false;
                return;
            }
        }
        release(dropped);
        if (!next)
            continue;
        bool failed = false;
        // With priority: a request that has to wait again goes back to the
        // front.
        sendRequest(next, failed, true);
        if (failed)
            reportFailure(InFlight{next->name(), next->taskName()}, "the request could not be sent");
    }
}

std::size_t KLURLHookService::waitingCount()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return waitingRequests.size();
}

std::size_t KLURLHookService::busyCount()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return endpoints.size() + static_cast<std::size_t>(connecting_) - idleEndpoints.size() + waitingRequests.size();
}

std::size_t KLURLHookService::endpointCount()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return endpoints.size();
}

std::size_t KLURLHookService::idleCount()
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return idleEndpoints.size();
}

void KLURLHookService::stopJobs()
{
    std::set<std::shared_ptr<KLTransceiverServerL0>> starting;
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        closing_ = true;
        starting = starting_;
    }
    // A connect or handshake under way ends at once: the thread that runs it
    // (a work job waited for below, or a caller) does not hold up the hub's
    // teardown until the peer's limit runs out.
    for (const auto& endpoint : starting)
        endpoint->stop();
    KLTransceiverServer::stopJobs();
}

void KLURLHookService::waitForJobs()
{
    std::vector<std::int64_t> jobs;
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        jobs.swap(workJobs_);
    }
    for (std::int64_t id : jobs)
        waitForJob(id, std::thread::id());
    KLTransceiverServer::waitForJobs();
}
