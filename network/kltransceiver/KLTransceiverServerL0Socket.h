// KLTransceiverServerL0Socket: the TCP server layer. The server variant
// listens through a listener job ("KLTransceiverServerL0" + type text + job
// name) that turns every accepted socket into a registered connection and
// reports KLServerEventListenFailed, KLServerEventListening and
// KLServerEventAccepted; the client variant (an endpoint of the outgoing
// pool) connects to the host and port of a request and registers its one
// connection.
//
// Threads: the listener job runs on its own scheduler task and touches no
// lock of the server; stop, the job's stop function and halt only clear the
// atomic listening flag and signal the stop wake, which cuts every wait of
// the listener short, and the connect and TLS handshake of the client
// variant (which run on the thread that starts it: the pool stops an
// endpoint it is connecting when the hub goes down). makeConnection runs on
// the listener or that thread (HTTPS replaces it with its TLS wrap).
#pragma once

#include "network/http/KLHttpLimits.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformWake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

class KLSocketIPvx;
class KLTransceiverConnection;
class KLXHeader;
class KLXServerHeader;

class KLTransceiverServerL0Socket : public KLTransceiverServerL0 {
public:
    // Server variant: listens at the header's "tcp_address" and "tcp_port".
    KLTransceiverServerL0Socket(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender,
                                const std::string& ownerName, const std::string& serverId,
                                const std::string& notifyName, const KLServerCallback& callback,
                                const std::string& typeText);
    // Client variant: connects to the target message's host and port.
    KLTransceiverServerL0Socket(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                                const std::string& serverId, KLXHeader* target, const std::string& notifyName,
                                const KLServerCallback& callback, const std::string& typeText);
    ~KLTransceiverServerL0Socket() override;

    bool start() override;
    void stop() override;
    virtual std::shared_ptr<KLTransceiverConnection> makeConnection(KLTransceiver* sender,
                                                                    const std::string& serverName,
                                                                    const KLServerCallback_t& peerRecord,
                                                                    const std::shared_ptr<KLSocketIPvx>& socket);

    // Called on the listener for every accepted connection before it is
    // registered (a protocol server starts its deadlines here).
    virtual void prepareConnection(KLTransceiverConnection&, const KLHttpLimits&) {}

    bool startListening();
    bool connectToTarget();
    static bool isKnownServerType(const std::map<std::string, std::string>& values);

    const std::string& typeText() const { return typeText_; }
    bool isListening() const { return listening_; }
    std::string listenerJobName() const { return listenerJobName_; }

protected:
    void stopJobs() override;
    void waitForJobs() override;

private:
    void listenLoop();
    // Sleeps up to the given time; false when a stop cut the wait short.
    bool pauseUnlessStopped(int milliseconds);
    // One turn of the accept loop while the process holds its budget of
    // connections.
    void waitAtBudget(KLSocketIPvx& listener, KLTransceiver& hub, std::size_t budget, int waitMilliseconds);

    // Copied from the server header at construction: the header may be
    // released before the server.
    KLXServerHeader* const serverHeader_;
    std::string portText_;
    std::string address_;
    std::string schemeName_;

    // The request to connect for (client variant): not owned, and only
    // valid while the starting caller holds the request; cleared once
    // connectToTarget has read it.
    KLXHeader* target_;
    const std::string typeText_;
    std::atomic<bool> listening_;
    std::int64_t listenerJobId_ = 0; // set by start on the starting thread
    std::string listenerJobName_;
    std::atomic<std::thread::id> listenerThread_{};
    // Signalled once to stop: never drained, so every later wait of the
    // listener ends at once.
    KLPlatformWake stopWake_;
    // Peers refused at the budget since the last report, and when that was
    // (steady nanoseconds); only the listener job touches them.
    std::size_t refusedSinceReport_ = 0;
    std::int64_t lastRefusalReport_ = 0;
    // Connections closed for the peers waiting at the budget in the last
    // round (waitAtBudget); only the listener job touches it.
    std::size_t evictionRound_ = 0;
};
