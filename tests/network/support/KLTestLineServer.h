// A small line-protocol server on the real socket server layer, for tests of
// the hub, its socket jobs and the listener. Each received line gets an
// answer on the buffer-processing job:
//   "close"        -> "bye\n", then the connection is closed after the answer
//   "big N"        -> N bytes ('b'), queued block by block as a server keeps
//                     its output bound: while the queue is below the bound,
//                     and again when its draining below tells the server
//                     that input waits; the lines behind it wait for it
//   "bigclose N"   -> the same, then close after the answer (what follows
//                     is ignored)
//   "hold"         -> waits until release() before answering "held\n"
//   "throw"        -> raises an exception in the server
//   anything else  -> "echo:" + line + "\n"
// Records events and the connections the hub removed.
#pragma once

#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class KLTransceiverConnection;
class KLXServerHeader;

class KLTestLineServer : public KLTransceiverServerL0Socket {
public:
    KLTestLineServer(KLFendalScheduler2* scheduler, KLXServerHeader* header, KLTransceiver* hub,
                     const std::string& notifyName = "");
    ~KLTestLineServer() override;

    void dataArrived(const std::string& connectionName) override;
    void receive(const std::string& connectionName, const std::string& ownerName) override;
    void connectionRemoved(const std::string& connectionName) override;

    // Events reported so far (copies).
    std::vector<KLServerCallback_t> events();
    // Waits (bounded) for an event of the kind; fills it in when found.
    bool waitForEvent(KLServerEventKind kind, KLServerCallback_t* found = nullptr, int timeoutMs = 5000);
    // The port of the listening event.
    unsigned port();
    bool waitForRemoval(const std::string& connectionName, int timeoutMs = 5000);
    // Waits (bounded) until exactly count connections are open: accepted
    // (the event comes after the hub registered it) and not yet removed.
    bool waitForOpenConnections(std::size_t count, int timeoutMs = 5000);
    std::set<std::string> removed();
    // Lets a "hold" request answer; waitHolding waits until one is held.
    bool waitHolding(int timeoutMs = 5000);
    void release();
    // The names of the threads receive ran on (one per server).
    std::set<std::string> receivedConnections();

    // The most a "big" answer queues at once, beyond the output bound.
    static constexpr std::size_t bigBlock = 65536;

private:
    // A "big" answer not yet queued whole.
    struct BigAnswer {
        std::size_t left = 0;
        bool closeAfter = false;
    };

    bool record(KLServerCallback_t& event);
    // Queues blocks of the answer while the connection's output is below its
    // bound; true once all of it is queued.
    static bool queueBig(KLTransceiverConnection& connection, BigAnswer& big);

    // Guards everything below.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<KLServerCallback_t> events_;
    std::set<std::string> removed_;
    std::map<std::string, std::string> partial_;
    std::map<std::string, BigAnswer> big_;
    std::set<std::string> received_;
    bool holding_ = false;
    bool released_ = false;
};
