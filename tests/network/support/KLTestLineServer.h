// A small line-protocol server on the real socket server layer, for tests of
// the hub, its socket jobs and the listener. Each received line gets an
// answer on the buffer-processing job:
//   "close"        -> "bye\n", then the connection is closed after the answer
//   "big N"        -> N bytes ('b'), produced block by block as the socket drains
//   "bigclose N"   -> the same, then close after the answer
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

private:
    bool record(KLServerCallback_t& event);

    // Guards everything below.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<KLServerCallback_t> events_;
    std::set<std::string> removed_;
    std::map<std::string, std::string> partial_;
    std::set<std::string> received_;
    bool holding_ = false;
    bool released_ = false;
};
