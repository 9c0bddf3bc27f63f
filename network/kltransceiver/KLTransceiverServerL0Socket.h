// KLTransceiverServerL0Socket: the TCP server layer. The server variant
// listens through a listener job ("KLTransceiverServerL0" + type text + job
// name), which reports KLServerEventListenFailed and KLServerEventListening
// and then hands its listening sockets to the hub's receive loops (a
// KLLoopAcceptor): the loop that a new peer wakes accepts it, registers it
// with itself and reads it, with no thread in between. While no place is
// left for newcomers (the connection budget, the process's descriptors) the
// loops hand the peers back and the listener job takes them itself, making
// room by eviction, until there is room again. A loop or the listener claims
// a newcomer's place before it accepts the peer (KLTransceiver::claimPlace),
// so that takers that look at once never go past the budget. Every accepted
// peer becomes a registered connection and is reported
// (KLServerEventAccepted). The client variant (an endpoint of the outgoing
// pool) connects to the host and port of a request and registers its one
// connection.
//
// Threads: the listener job runs on its own scheduler task and touches no
// lock of the server; stop, the job's stop function and halt only clear the
// atomic listening flag and signal the stop wake, which cuts every wait of
// the listener short, and the connect and TLS handshake of the client
// variant (which run on the thread that starts it: the pool stops an
// endpoint it is connecting when the hub goes down). makeConnection runs on
// a receive loop, the listener or that thread (HTTPS replaces it with its
// TLS wrap); the listener job closes its acceptor before it ends, so no loop
// makes a connection of a server that is halted.
#pragma once

#include "network/http/KLHttpLimits.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformWake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class KLLoopAcceptor;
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

    // Called for every accepted connection before it is registered, on the
    // thread that accepted it (a protocol server starts its deadlines here).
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
    // Takes peers on the listener job until the receive loops may take them
    // again (with loopsWaiting; without, until a stop).
    void takePeersHere(KLSocketIPvx& listener, bool loopsWaiting);
    // On receive loop `loop`: takes up to `most` waiting peers (the
    // acceptor's Take).
    bool takeOnLoop(std::size_t loop, std::size_t most);
    // Turns an accepted peer into a registered connection, registered with
    // the given receive loop, and reports it; the place claimed for it is
    // given back once it is registered. record is the caller's own record,
    // reused from peer to peer.
    void admit(const std::shared_ptr<KLSocketIPvx>& accepted, KLServerCallback_t& record, std::size_t loop,
               KLTransceiver::PlaceClaim place);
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

    // Set by the listener job before the receive loops are given the
    // acceptor, fixed after.
    KLHttpLimits limits_;
    std::size_t budget_ = 0;
    // Of a type this program serves (else each peer is closed silently).
    bool knownType_ = false;
    // What every accepted peer's record shares; each peer adds its own
    // address and port.
    KLServerCallback_t acceptedTemplate_;
    // A record per receive loop, and the listener job's: each peer's record
    // is the template copied over the taker's own, which reuses its entries
    // and their text, so a peer costs no allocation for it.
    std::vector<KLServerCallback_t> loopRecords_;
    KLServerCallback_t listenerRecord_;
    std::shared_ptr<KLLoopAcceptor> acceptor_;
    // Signalled by a receive loop that found no place for a newcomer: the
    // listener job takes the peers from then on.
    KLPlatformWake handBackWake_;
};
