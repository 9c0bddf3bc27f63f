// The hub's three loops: the receive job and the send job, which serve every
// registered socket with one poll each (no limit on their number or
// descriptor values), and the housekeeping thread.
//
// Both socket jobs work on a snapshot of the socket registry taken under the
// connection lock; no I/O happens under a hub lock. Each waits in its poll
// together with its wake, which addConnection, removeConnection, wakeSender,
// the servers' taking of input and the stop signal; a wake given while a
// pass runs keeps the wake readable, so it is never lost. With nothing to do
// a job blocks; it never spins.
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformSocket.h"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace P = KLPlatformSocket;

namespace {

// After a failed poll (not an interruption) the jobs pause this long, so a
// persistent failure cannot make them spin.
constexpr auto pollFailurePause = std::chrono::milliseconds(10);

}  // namespace

void KLTransceiver::refreshSnapshot(SocketRegistry& snapshot, std::uint64_t& version) {
    SocketRegistry fresh;
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        if (version == registryVersion_) return;
        fresh = registry_;
        version = registryVersion_;
    }
    snapshot.swap(fresh);
    // The old copy goes here, with no lock held: it may hold the last
    // reference to a removed connection, whose destructor takes its own
    // busy lock (taken before the connection lock elsewhere).
}

void KLTransceiver::receiveLoop() {
    // Kept from pass to pass: with the same sockets registered, a pass copies
    // nothing.
    SocketRegistry snapshot;
    std::uint64_t version = 0;
    std::vector<P::PollEntry> entries;
    std::vector<SocketRegistry::value_type*> watched;
    std::set<std::string> toRemove;
    while (receiveJobRunning_) {
        receiveWake_.drain();
        // Looked at after the drain, like everything a wake announces: a stop
        // that found a wake pending did not signal again.
        if (!receiveJobRunning_) break;
        refreshSnapshot(snapshot, version);
        toRemove.clear();
        entries.clear();
        watched.clear();
        bool readNow = false;
        for (auto& item : snapshot) {
            const std::shared_ptr<KLSocketIPvx>& socket = item.second.first;
            const std::shared_ptr<KLTransceiverConnection>& connection = item.second.second;
            if (socket->descriptor() < 0) {
                toRemove.insert(item.first);
                continue;
            }
            const KLReceiveDecision decision = decideReceive(connection->facts(), KLPollReport{});
            if (decision.step == KLReceiveStep::Remove) {
                toRemove.insert(item.first);
                continue;
            }
            if (decision.step == KLReceiveStep::Pause) continue;
            if (decision.step == KLReceiveStep::Read) readNow = true;
            P::PollEntry entry;
            entry.fd = socket->descriptor();
            entry.wantRead = true;
            entries.push_back(entry);
            watched.push_back(&item);
        }
        if (!toRemove.empty()) {
            for (const std::string& name : toRemove) removeConnection(name);
            continue;
        }
        P::PollEntry wake;
        wake.fd = receiveWake_.descriptor();
        wake.wantRead = true;
        entries.push_back(wake);

        int ready = P::pollEntries(entries, readNow ? 0 : -1);
        if (ready < 0) {
            std::this_thread::sleep_for(pollFailurePause);
            continue;
        }
        if (!receiveJobRunning_) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::string& name = watched[i]->first;
            KLSocketIPvx* socket = watched[i]->second.first.get();
            KLTransceiverConnection& connection = *watched[i]->second.second;
            const P::PollEntry& entry = entries[i];
            KLPollReport report;
            report.readable = entry.readable;
            report.urgent = entry.urgent;
            report.invalid = entry.invalid;
            const KLReceiveDecision decision = decideReceive(connection.facts(), report);
            if (decision.step == KLReceiveStep::Remove || (decision.takeUrgent && socket->receiveUrgent() < 0)) {
                toRemove.insert(name);
                continue;
            }
            if (decision.step != KLReceiveStep::Read) continue;
            long result = connection.receive(socket);
            if (result == KLTransceiverConnection::receiveFailed) {
                toRemove.insert(name);
            } else if (result == KLTransceiverConnection::receivedEndOfInput) {
                // A half-closed peer still gets its answer: reading stops and
                // the connection stays until its work is done.
                connection.markInputEnded();
                if (decideReceive(connection.facts(), KLPollReport{}).step == KLReceiveStep::Remove) {
                    toRemove.insert(name);
                }
            }
        }
        for (const std::string& name : toRemove) removeConnection(name);
    }
}

void KLTransceiver::sendLoop() {
    SocketRegistry snapshot;
    std::uint64_t version = 0;
    std::vector<P::PollEntry> entries;
    std::vector<SocketRegistry::value_type*> watched;
    std::set<std::string> toRemove;
    while (sendJobRunning_) {
        sendWake_.drain();
        // Looked at after the drain, like everything a wake announces: a stop
        // that found a wake pending did not signal again.
        if (!sendJobRunning_) break;
        refreshSnapshot(snapshot, version);
        entries.clear();
        watched.clear();
        toRemove.clear();
        for (auto& item : snapshot) {
            const std::shared_ptr<KLSocketIPvx>& socket = item.second.first;
            KLTransceiverConnection& connection = *item.second.second;
            if (socket->descriptor() < 0) continue;
            switch (decideSend(connection.facts(), KLPollReport{})) {
            case KLSendStep::Idle:
                continue;
            case KLSendStep::Remove:
                toRemove.insert(item.first);
                continue;
            case KLSendStep::FinishOutput:
                // Everything is out: no need to wait for the socket.
                connection.finishOutput(*socket);
                continue;
            case KLSendStep::Watch:
            case KLSendStep::Write:
                break;
            }
            P::PollEntry entry;
            entry.fd = socket->descriptor();
            entry.wantWrite = true;
            entries.push_back(entry);
            watched.push_back(&item);
        }
        P::PollEntry wake;
        wake.fd = sendWake_.descriptor();
        wake.wantRead = true;
        entries.push_back(wake);

        int ready = P::pollEntries(entries, -1);
        if (ready < 0) {
            std::this_thread::sleep_for(pollFailurePause);
            continue;
        }
        if (!sendJobRunning_) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const P::PollEntry& entry = entries[i];
            const std::string& name = watched[i]->first;
            KLSocketIPvx* socket = watched[i]->second.first.get();
            KLTransceiverConnection& connection = *watched[i]->second.second;
            KLPollReport report;
            report.writable = entry.writable;
            report.invalid = entry.invalid;
            switch (decideSend(connection.facts(), report)) {
            case KLSendStep::Remove:
                toRemove.insert(name);
                break;
            case KLSendStep::Write:
                // Writes only what the socket takes now; the rest stays
                // queued and a peer that does not read holds up nobody else.
                connection.send(socket);
                if (connection.phase() == KLConnectionPhase::Done) toRemove.insert(name);
                break;
            case KLSendStep::FinishOutput:
                connection.finishOutput(*socket);
                break;
            case KLSendStep::Watch:
            case KLSendStep::Idle:
                break;
            }
        }
        for (const std::string& name : toRemove) removeConnection(name);
    }
}

void KLTransceiver::housekeepingLoop() {
    while (running_) {
        housekeepingPass();
        globalCombinedTask.wake();
        std::unique_lock<std::mutex> lock(housekeepingLock_);
        housekeepingWake_.wait_for(lock, std::chrono::milliseconds(timings_.housekeepingPeriodMilliseconds),
                                   [this] { return !running_; });
    }
}

void KLTransceiver::housekeepingPass() {
    std::map<std::string, std::shared_ptr<KLTransceiverServerL0>> servers;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        servers = servers_;
    }
    std::vector<std::pair<std::string, std::string>> finishedServers;
    for (auto& [name, server] : servers) {
        if (server && server->timedOut()) finishedServers.emplace_back(name, server->notifyName());
    }
    servers.clear();
    std::this_thread::yield();
    for (auto& [name, notify] : finishedServers) {
        KLJobMessage finished(name, 1, "");
        globalCombinedTask.post(notify, finished);
        KLJobMessage removed(name, 3, "");
        globalCombinedTask.post(name, removed);
        std::this_thread::yield();
        // A last reference ends the server's jobs: released with no lock held.
        removeServer(name);
    }

    std::this_thread::yield();
    std::map<std::string, std::shared_ptr<KLTransceiverConnection>> connections;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        connections = connections_;
    }
    std::vector<std::pair<std::string, std::string>> timedOut;
    for (auto& [name, connection] : connections) {
        if (connection && connection->timedOut()) timedOut.emplace_back(name, connection->ownerName());
    }
    connections.clear();
    for (auto& [name, owner] : timedOut) {
        // Taken out first: a connection that was closed and removed since the
        // copy was made is gone, and its owner is told nothing more of it.
        std::shared_ptr<KLTransceiverConnection> connection;
        {
            std::lock_guard<std::recursive_mutex> lock(serverLock_);
            auto found = connections_.find(name);
            if (found != connections_.end()) {
                connection = found->second;
                connections_.erase(found);
            }
        }
        if (!connection) continue;
        KLJobMessage message(name, 1, "");
        globalCombinedTask.post(owner, message);
        std::this_thread::yield();
        connection->closeNow();
    }
}
