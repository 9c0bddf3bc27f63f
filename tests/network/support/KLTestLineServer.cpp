// A line-protocol test server on the socket server layer.
#include "KLTestLineServer.h"

#include "core/KLStringBuf.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

// The notify name falls back to the hub's name only when none is given and a hub exists; the
// lambda sends every event the base reports to record().
KLTestLineServer::KLTestLineServer(KLFendalScheduler2* scheduler, KLXServerHeader* header, KLTransceiver* hub,
                                   const std::string& notifyName)
    : KLTransceiverServerL0Socket(
          scheduler, header, hub, "testowner", "testserver",
          notifyName.empty() && hub != nullptr ? hub->name() : notifyName,
          [this](KLServerCallback_t& event) { return record(event); }, "HTTP")
{}

KLTestLineServer::~KLTestLineServer()
{
    // Releasing first lets a receive that is blocked on a "hold" line return before the server
    // halts.
    release();
    halt();
    // The base reports KLServerEventClosed after this object's members are gone.
    callback_ = nullptr;
}

bool KLTestLineServer::record(KLServerCallback_t& event)
{
    // The event is copied so the added "test_connections" value is stored without changing the
    // caller's event. The value is the hub's connection count at the moment the event was
    // reported.
    KLServerCallback_t copy = event;
    // What the hub knew when the event was reported.
    if (KLTransceiver* hub = sender())
        copy.values["test_connections"] = std::to_string(hub->connectionCount());
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(copy);
    changed_.notify_all();
    return true;
}

std::vector<KLServerCallback_t> KLTestLineServer::events()
{
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
}

bool KLTestLineServer::waitForEvent(KLServerEventKind kind, KLServerCallback_t* found, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate scans every recorded event on each wake, so the event handed back is the
    // oldest one of that kind, not the newest.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const KLServerCallback_t& event : events_) {
            if (event.kind == kind) {
                if (found != nullptr)
                    *found = event;
                return true;
            }
        }
        return false;
    });
}

unsigned KLTestLineServer::port()
{
    KLServerCallback_t listening;
    // A timeout gives 0. Otherwise the port comes from the first listening event recorded.
    if (!waitForEvent(KLServerEventListening, &listening))
        return 0;
    return static_cast<unsigned>(std::stoul(listening.values["port"]));
}

void KLTestLineServer::connectionRemoved(const std::string& connectionName)
{
    // Once the base has handled the removal, the name is marked removed and its unfinished line
    // text and pending big answer are dropped, so neither is kept for it.
    KLTransceiverServerL0Socket::connectionRemoved(connectionName);
    std::lock_guard<std::mutex> lock(lock_);
    removed_.insert(connectionName);
    partial_.erase(connectionName);
    big_.erase(connectionName);
    changed_.notify_all();
}

bool KLTestLineServer::waitForRemoval(const std::string& connectionName, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return removed_.count(connectionName) != 0; });
}

bool KLTestLineServer::waitForOpenConnections(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto accepted = std::count_if(events_.begin(), events_.end(), [](const KLServerCallback_t& e) {
            return e.kind == KLServerEventAccepted;
        });
        // Accepted events are never removed, so the open count is accepted minus removed. For
        // example, 3 accepted with 1 removed matches count 2 and no other count.
        return static_cast<std::size_t>(accepted) == count + removed_.size();
    });
}

std::set<std::string> KLTestLineServer::removed()
{
    std::lock_guard<std::mutex> lock(lock_);
    return removed_;
}

std::set<std::string> KLTestLineServer::receivedConnections()
{
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
}

bool KLTestLineServer::waitHolding(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return holding_; });
}

void KLTestLineServer::release()
{
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
}

void KLTestLineServer::dataArrived(const std::string& connectionName)
{
    // Data is not read here: only work for the connection is queued under this server's owner
    // name, and receive takes the input and answers.
    enqueueWork(connectionName, ownerName());
}

bool KLTestLineServer::queueBig(KLTransceiverConnection& connection, BigAnswer& big)
{
    // With 100000 bytes left and the output below its bound, a block of 65536 is queued, then one
    // of 34464, and the result is true. If the bound is reached after the first block, 34464 stays
    // in big.left and the result is false.
    while (big.left > 0 && !connection.outputAboveBound()) {
        const std::size_t count = std::min(big.left, bigBlock);
        auto block = std::make_unique<KLStringBuf>();
        block->write(std::string(count, 'b'));
        connection.queueOutput(block);
        big.left -= count;
    }
    return big.left == 0;
}

void KLTestLineServer::receive(const std::string& connectionName, const std::string&)
{
    KLTransceiver* hub = sender();
    if (hub == nullptr)
        return;
    std::shared_ptr<KLTransceiverConnection> connection = hub->findConnection(connectionName);
    if (!connection)
        return;
    KLStringBuf input;
    connection->takeInput(&input);
    std::string text;
    BigAnswer big;
    {
        std::lock_guard<std::mutex> lock(lock_);
        received_.insert(connectionName);
        // This connection's text without a newline and its unfinished big answer, both left from
        // an earlier call, are picked up here so lines split across reads still join.
        text = partial_[connectionName];
        big = big_[connectionName];
    }
    if (input.unreadSize() > 0)
        text.append(input.readPointer(), input.unreadSize());
    std::size_t end;
    for (;;) {
        // A pending big answer is served before any further line, which keeps the answers in
        // order.
        if (big.left > 0) {
            const bool whole = queueBig(*connection, big);
            hub->wakeSender();
            // While the big answer is not queued whole, the loop stops and the remaining text is
            // saved. The lines behind it are answered on a later call.
            if (!whole)
                break;
            // For "bigclose" the connection closes at once, and any text after it is dropped
            // without being saved.
            if (big.closeAfter) {
                connection->close();
                return;
            }
        }
        if ((end = text.find('\n')) == std::string::npos)
            break;
        const std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        auto answer = std::make_unique<KLStringBuf>();
        if (line == "close") {
            answer->write("bye\n");
            connection->queueOutput(answer);
            connection->close();
            hub->wakeSender();
            return;
        }
        // Both "big" and "bigclose" take the number after the first space. "bigclose 5" gives
        // closeAfter true and left 5, and the next loop pass starts queueing it.
        if (line.rfind("big", 0) == 0) {
            big.closeAfter = line.rfind("bigclose ", 0) == 0;
            big.left = std::stoul(line.substr(line.find(' ') + 1));
            continue;
        }
        if (line == "hold") {
            std::unique_lock<std::mutex> lock(lock_);
            holding_ = true;
            changed_.notify_all();
            // The wait stays under lock_ until release() sets released_. Since released_ is never
            // cleared, any later "hold" answers at once.
            changed_.wait(lock, [&] { return released_; });
            holding_ = false;
            answer->write("held\n");
        } else if (line == "throw") {
            throw std::runtime_error("test server failure");
        } else {
            answer->write("echo:" + line + "\n");
        }
        connection->queueOutput(answer);
        hub->wakeSender();
    }
    // The text after the last newline and any big answer still pending are kept for the next call
    // on this connection.
    std::lock_guard<std::mutex> lock(lock_);
    partial_[connectionName] = text;
    big_[connectionName] = big;
}
