// KLURLHookService: the outgoing connection pool of one request handler for
// one URL (scheme, host and port). It opens client-side endpoints (the client
// variants of the protocol servers, one connection each), at most
// maxEndpoints of them, reuses an endpoint once its request was answered, and
// lets further requests wait in order. Answers go from the endpoints to the
// request handler like any received message; the pool only hears that a
// request's task is done (KLJobMessageRequestDone) or that an endpoint ended (KLJobMessageObjectEnded), and
// tells the handler (KLJobMessageOthersLeft with "ctask") so that the request's task ends,
// with "failed" when the request will get no answer. An endpoint whose
// connection is closing or gone is finished: it is never handed a request.
// Stopping the pool (the hub's teardown) ends connects under way at once.
//
// Threads: sendRequest runs on the thread of the hub's caller and on the
// pool's work job (a one-shot scheduler job that sends waiting requests and
// releases dropped endpoints); handleMessage on the bus delivery thread with
// the busy lock held. The busy lock guards the tables and the queue and is
// held only for quick steps: never while connecting, sending, or releasing an
// endpoint. A new endpoint's slot is reserved under it, the endpoint is
// connected outside it and entered under it again. Lock order: busy lock,
// then the hub's locks.
#pragma once

#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverServer.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class KLTransceiverServerL0;
class KLXHeader;

class KLURLHookService : public KLTransceiverServer {
public:
    // Parameters of the code-6 notice to the request handler.
    static const std::string doneTaskParameter; // "ctask": the request's joined task
    static const std::string failedParameter;   // "failed": why no answer will come
    static const std::string requestParameter;  // "request": the request's job name
    // The reason given when an endpoint ended with its request unanswered.
    static const std::string lostAnswer;

    KLURLHookService(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                     const KLServerCallback& callback, KLServerFactory serverFactory, const std::string& notifyName);
    ~KLURLHookService() override;

    // KLJobMessageObjectEnded: an endpoint ended (housekeeping); KLJobMessageRequestDone: the request on an
    // endpoint was answered. Always true.
    bool handleMessage(KLJobMessage& message) override;

    // Hands the request to an idle endpoint or a new one: returns the request
    // with failed clear. At maxEndpoints endpoints it queues the request (at
    // the front with priority) and returns empty with failed clear. Returns
    // the request with failed set when it could not be sent: no request or
    // no hub, the peer cannot be reached, or the send failed on a fresh
    // endpoint as well.
    virtual std::shared_ptr<KLXHeader> sendRequest(const std::shared_ptr<KLXHeader>& request, bool& failed,
                                                   bool priority);
    virtual std::size_t waitingCount();
    // Endpoints that are not idle (connecting ones included) plus waiting
    // requests.
    virtual std::size_t busyCount();

    // For tests and diagnostics.
    std::size_t endpointCount();
    std::size_t idleCount();

    const int maxEndpoints = 10;

protected:
    void stopJobs() override;
    void waitForJobs() override;

private:
    // The request an endpoint carries right now.
    struct InFlight {
        std::string request;
        std::string task;
    };

    // Under the busy lock: the smallest idle endpoint that is still alive;
    // finished ones met on the way are moved to dropped.
    std::shared_ptr<KLTransceiverServerL0>
    takeIdleEndpoint(std::vector<std::shared_ptr<KLTransceiverServerL0>>& dropped);
    // Builds and connects a new endpoint for the request (no lock held) and
    // enters it; null when it could not connect.
    std::shared_ptr<KLTransceiverServerL0> openEndpoint(const std::shared_ptr<KLXHeader>& request);
    // Forgets an endpoint and lets it go: out of the hub, connection closed.
    void dropEndpoint(const std::shared_ptr<KLTransceiverServerL0>& endpoint);
    // Closes the endpoints' connections and releases them (no lock held).
    void release(std::vector<std::shared_ptr<KLTransceiverServerL0>>& endpoints);
    // An endpoint ended: it is dropped, and its request in flight, if any,
    // is reported as failed for the reason.
    void endpointFinished(const std::string& endpointName, const std::string& reason);
    void requestDone(const KLJobMessage& message);
    // Tells the handler that the request's task is over without an answer.
    void reportFailure(const InFlight& request, const std::string& reason);
    // Under the busy lock: whether a waiting request could go out now.
    bool canSendWaiting() const;
    // Under the busy lock: makes sure the work job runs.
    void scheduleWork();
    // The work job: releases dropped endpoints and sends waiting requests
    // while endpoints are free.
    void workLoop();

    KLServerFactory serverFactory;
    // Guarded by the busy lock, like everything below.
    std::map<std::string, std::shared_ptr<KLTransceiverServerL0>> endpoints;
    std::set<std::string> idleEndpoints;
    std::list<std::shared_ptr<KLXHeader>> waitingRequests;
    // Endpoints being connected: they count against maxEndpoints.
    int connecting_ = 0;
    // Those of them that exist and connect now: a stop ends their connects.
    std::set<std::shared_ptr<KLTransceiverServerL0>> starting_;
    std::map<std::string, InFlight> inFlight_;
    // Endpoints dropped on the delivery thread, released by the work job (a
    // release waits for the endpoint's jobs, which may wait for this pool).
    std::vector<std::shared_ptr<KLTransceiverServerL0>> released_;
    bool workScheduled_ = false;
    std::vector<std::int64_t> workJobs_;
    bool closing_ = false;
};
