// The hub's three loops: the receive job and the send job, which serve every
// registered socket (no limit on their number or descriptor values), and the
// housekeeping thread.
//
// Both socket jobs work on a snapshot of the socket registry taken under the
// connection lock; no I/O happens under a hub lock. Each waits together with
// its wake, which addConnection, removeConnection, wakeSender, the servers'
// taking of input, drained output and the stop signal make readable; a wake
// given while a pass runs keeps the wake readable, so it is never lost. With
// nothing to do a job blocks; it never spins.
//
// The receive job keeps its sockets registered in a poller between passes:
// a pass costs the ready sockets, not all of them. A connection whose
// decision is to pause is taken out of the poller and looked at again on the
// next wake. The send job polls the few connections that have output left
// over (answers are normally written by the thread that makes them).
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformPoller.h"
#include "platform/KLPlatformSocket.h"

#include <chrono>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace P = klplatform;

namespace {

// After a failed poll (not an interruption) the jobs pause this long, so a
// persistent failure cannot make them spin.
constexpr auto pollFailurePause = std::chrono::milliseconds(10);

} // namespace

void KLTransceiver::refreshSnapshot(SocketRegistry& snapshot, std::uint64_t& version)
{
    SocketRegistry fresh;
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock_);
        if (version == registryVersion_)
            return;
        fresh = registry_;
        version = registryVersion_;
    }
    snapshot.swap(fresh);
    // The old copy goes here, with no lock held: it may hold the last
    // reference to a removed connection, whose destructor takes its own
    // busy lock (taken before the connection lock elsewhere).
}

void KLTransceiver::receiveLoop()
{
    // One connection as this job keeps it between passes.
    struct Watched {
        std::string name;
        std::shared_ptr<KLSocketIPvx> socket;
        std::shared_ptr<KLTransceiverConnection> connection;
        int fd = -1;
        // In the poller: watched for reading. A paused connection is left
        // out entirely, so not even a hang-up is reported for it.
        bool registered = false;
    };
    constexpr std::uint64_t wakeToken = 0;
    KLPlatformPoller poller;
    poller.addReader(receiveWake_.descriptor(), wakeToken);
    std::map<std::string, std::uint64_t> tokens;
    std::unordered_map<std::uint64_t, Watched> watched;
    std::uint64_t nextToken = wakeToken + 1;
    SocketRegistry snapshot;
    std::uint64_t version = 0;
    std::vector<KLPlatformPoller::Event> events;
    // Connections to read without waiting for the socket (bytes held in the
    // transport), and those read this pass.
    std::vector<std::uint64_t> readNow;
    std::vector<std::uint64_t> due;
    std::set<std::uint64_t> served;
    std::set<std::string> toRemove;
    // Set by a wake: every connection's decision is taken again, since what
    // the wake announces (a registration, input taken, output drained, a
    // finished request) may concern any of them.
    bool lookAtAll = true;

    auto watch = [&](Watched& item, std::uint64_t token) {
        if (item.registered)
            return true;
        item.registered = poller.addReader(item.fd, token);
        return item.registered;
    };
    auto pause = [&](Watched& item) {
        if (!item.registered)
            return;
        poller.remove(item.fd);
        item.registered = false;
    };
    // Carries out one decision; a read's outcome is decided on at once.
    auto serve = [&](std::uint64_t token, Watched& item, const KLPollReport& report) {
        const KLReceiveDecision decision = decideReceive(item.connection->facts(), report);
        if (decision.step == KLReceiveStep::Remove || (decision.takeUrgent && item.socket->receiveUrgent() < 0)) {
            toRemove.insert(item.name);
            return;
        }
        if (decision.step == KLReceiveStep::Pause) {
            pause(item);
            return;
        }
        if (!watch(item, token)) {
            toRemove.insert(item.name);
            return;
        }
        if (decision.step != KLReceiveStep::Read)
            return;
        const long result = item.connection->receive(item.socket.get());
        if (result == KLTransceiverConnection::receiveFailed) {
            toRemove.insert(item.name);
            return;
        }
        // A half-closed peer still gets its answer: reading stops and the
        // connection stays until its work is done.
        if (result == KLTransceiverConnection::receivedEndOfInput)
            item.connection->markInputEnded();
        switch (decideReceive(item.connection->facts(), KLPollReport{}).step) {
        case KLReceiveStep::Remove:
            toRemove.insert(item.name);
            break;
        case KLReceiveStep::Pause:
            pause(item);
            break;
        case KLReceiveStep::Read:
            readNow.push_back(token);
            break;
        case KLReceiveStep::Watch:
            break;
        }
    };

    while (receiveJobRunning_) {
        toRemove.clear();
        if (lookAtAll) {
            lookAtAll = false;
            const std::uint64_t before = version;
            refreshSnapshot(snapshot, version);
            if (version != before) {
                for (auto it = tokens.begin(); it != tokens.end();) {
                    if (snapshot.count(it->first) != 0) {
                        ++it;
                        continue;
                    }
                    // Out of the poller before its socket can be closed.
                    pause(watched[it->second]);
                    watched.erase(it->second);
                    it = tokens.erase(it);
                }
                for (auto& item : snapshot) {
                    if (tokens.count(item.first) != 0)
                        continue;
                    const std::uint64_t token = nextToken++;
                    tokens[item.first] = token;
                    Watched entry;
                    entry.name = item.first;
                    entry.socket = item.second.first;
                    entry.connection = item.second.second;
                    entry.fd = entry.socket->descriptor();
                    watched[token] = std::move(entry);
                }
            }
            readNow.clear();
            for (auto& [token, item] : watched) {
                if (item.fd < 0) {
                    toRemove.insert(item.name);
                    continue;
                }
                const KLReceiveDecision decision = decideReceive(item.connection->facts(), KLPollReport{});
                if (decision.step == KLReceiveStep::Remove) {
                    toRemove.insert(item.name);
                } else if (decision.step == KLReceiveStep::Pause) {
                    pause(item);
                } else if (!watch(item, token)) {
                    toRemove.insert(item.name);
                } else if (decision.step == KLReceiveStep::Read) {
                    readNow.push_back(token);
                }
            }
            if (!toRemove.empty()) {
                for (const std::string& name : toRemove)
                    removeConnection(name);
                lookAtAll = true;
                continue;
            }
        }

        const int ready = poller.wait(events, readNow.empty() ? -1 : 0);
        if (ready < 0) {
            std::this_thread::sleep_for(pollFailurePause);
            lookAtAll = true;
            continue;
        }
        if (!receiveJobRunning_)
            break;
        due.swap(readNow);
        readNow.clear();
        served.clear();
        for (const KLPlatformPoller::Event& event : events) {
            if (event.token == wakeToken) {
                // Drained only now that it was found readable; what it
                // announced is looked at after the drain.
                receiveWake_.drain();
                lookAtAll = true;
                continue;
            }
            auto found = watched.find(event.token);
            if (found == watched.end())
                continue;
            served.insert(event.token);
            KLPollReport report;
            report.readable = event.readable;
            report.urgent = event.urgent;
            serve(event.token, found->second, report);
        }
        for (std::uint64_t token : due) {
            auto found = watched.find(token);
            if (found == watched.end() || served.count(token) != 0)
                continue;
            serve(token, found->second, KLPollReport{});
        }
        for (const std::string& name : toRemove)
            removeConnection(name);
    }
    for (auto& entry : watched)
        pause(entry.second);
}

void KLTransceiver::sendLoop()
{
    SocketRegistry snapshot;
    std::uint64_t version = 0;
    std::vector<P::PollEntry> entries;
    std::vector<SocketRegistry::value_type*> watched;
    std::set<std::string> toRemove;
    while (sendJobRunning_) {
        refreshSnapshot(snapshot, version);
        entries.clear();
        watched.clear();
        toRemove.clear();
        for (auto& item : snapshot) {
            const std::shared_ptr<KLSocketIPvx>& socket = item.second.first;
            KLTransceiverConnection& connection = *item.second.second;
            if (socket->descriptor() < 0)
                continue;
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
        // Drained only when found readable; what it announced (queued
        // output, a stop) is looked at after the drain, on the next pass.
        if (entries.back().readable)
            sendWake_.drain();
        if (!sendJobRunning_)
            break;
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
                if (connection.phase() == KLConnectionPhase::Done)
                    toRemove.insert(name);
                break;
            case KLSendStep::FinishOutput:
                connection.finishOutput(*socket);
                break;
            case KLSendStep::Watch:
            case KLSendStep::Idle:
                break;
            }
        }
        for (const std::string& name : toRemove)
            removeConnection(name);
    }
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
    std::map<std::string, std::shared_ptr<KLTransceiverConnection>> connections;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        connections = connections_;
    }
    std::vector<std::pair<std::string, std::string>> timedOut;
    for (auto& [name, connection] : connections) {
        // A peer that missed a request deadline is told so first, when
        // nothing else of an answer is under way; it goes once that is out.
        if (connection && connection->timedOut() && !connection->closeWithDeadlineAnswer())
            timedOut.emplace_back(name, connection->ownerName());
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
        if (!connection)
            continue;
        KLJobMessage message(name, KLJobMessageObjectEnded, "");
        globalCombinedTask.post(owner, message);
        std::this_thread::yield();
        connection->closeNow();
    }
}
