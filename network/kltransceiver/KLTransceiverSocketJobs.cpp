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
    while (receiveJobRunning_) {
        receiveWake_.drain();
        // Looked at after the drain, like everything a wake announces: a stop
        // that found a wake pending did not signal again.
        if (!receiveJobRunning_) break;
        refreshSnapshot(snapshot, version);
        std::set<std::string> toRemove;
        std::vector<P::PollEntry> entries;
        std::vector<SocketRegistry::value_type*> watched;
        bool buffered = false;
        for (auto& item : snapshot) {
            const std::shared_ptr<KLSocketIPvx>& socket = item.second.first;
            const std::shared_ptr<KLTransceiverConnection>& connection = item.second.second;
            if (socket->descriptor() < 0 || connection->isBroken()) {
                toRemove.insert(item.first);
                continue;
            }
            if (connection->inputEnded()) {
                // The peer has said all it will; the connection goes once
                // its last answer is out (or at once while lingering).
                if (connection->lingering() || connection->finished()) toRemove.insert(item.first);
                continue;
            }
            if (!connection->wantsRead()) continue;
            if (connection->hasBufferedInput()) buffered = true;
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

        int ready = P::pollEntries(entries, buffered ? 0 : -1);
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
            if (entry.invalid) {
                toRemove.insert(name);
                continue;
            }
            if (entry.urgent && socket->receiveUrgent() < 0) {
                toRemove.insert(name);
                continue;
            }
            if (!entry.readable && !connection.hasBufferedInput()) continue;
            long result = connection.receive(socket);
            if (result == KLTransceiverConnection::receiveFailed) {
                toRemove.insert(name);
            } else if (result == KLTransceiverConnection::receivedEndOfInput) {
                // A half-closed peer still gets its answer: stop reading and
                // keep the connection until its work is done.
                connection.markInputEnded();
                if (connection.lingering() || connection.finished()) toRemove.insert(name);
            }
        }
        for (const std::string& name : toRemove) removeConnection(name);
    }
}

void KLTransceiver::sendLoop() {
    SocketRegistry snapshot;
    std::uint64_t version = 0;
    while (sendJobRunning_) {
        sendWake_.drain();
        // Looked at after the drain, like everything a wake announces: a stop
        // that found a wake pending did not signal again.
        if (!sendJobRunning_) break;
        refreshSnapshot(snapshot, version);
        std::vector<P::PollEntry> entries;
        std::vector<SocketRegistry::value_type*> watched;
        for (auto& item : snapshot) {
            const std::shared_ptr<KLSocketIPvx>& socket = item.second.first;
            if (socket->descriptor() < 0 || !item.second.second->wantsWrite()) continue;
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
        std::set<std::string> toRemove;
        bool wakeReading = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const P::PollEntry& entry = entries[i];
            if (!entry.writable && !entry.invalid) continue;
            const std::string& name = watched[i]->first;
            KLSocketIPvx* socket = watched[i]->second.first.get();
            KLTransceiverConnection& connection = *watched[i]->second.second;
            if (entry.invalid) {
                toRemove.insert(name);
                continue;
            }
            const bool heldBack = connection.queuedOutputSize() >= KLTransceiverConnection::outputLimit;
            // Writes only what the socket takes now; the rest stays queued
            // and a peer that does not read holds up nobody else.
            connection.send(socket);
            if (connection.isBroken()) {
                toRemove.insert(name);
                continue;
            }
            if (connection.closeRequested() && !connection.lingering() && !connection.hasOutput()) {
                // The answer is out: end our side, then read what the peer
                // still sends until it ends too, so the close resets nothing.
                socket->shutdownWrite();
                connection.startLingering();
                if (connection.inputEnded()) toRemove.insert(name);
                wakeReading = true;
            } else if (connection.inputEnded() && !connection.hasOutput()) {
                wakeReading = true;
            }
            if (heldBack && connection.queuedOutputSize() < KLTransceiverConnection::outputLimit) {
                wakeReading = true;
            }
        }
        for (const std::string& name : toRemove) removeConnection(name);
        if (wakeReading) wakeReceiver();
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
