// An in-process server for tests: a scheduler, a hub and one request handler
// with a small test application, serving on free loopback ports. Records
// every server event; tears everything down in the application's order (hub
// first, then the scheduler).
#pragma once

#include "network/http/KLHttpLimits.h"
#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverApplication.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class KLFendalScheduler2;
class KLTransceiverClient;

// Answers the command "kerbocommand" of any "kerboid": "say:<text>" sets
// the body to the text, "status:<code>" only sets the status, "throw" raises,
// "file:<path>" answers with that file (announcing a wrong length on
// purpose; it must lie in the served folder), "big:<n>" a body of n bytes, "hold" blocks the thread that
// answers until release() (at most 10 s) and then says "held". Records each
// request's joined task and the name of the connection it came on.
class KLTestApplication : public KLTransceiverApplication {
public:
    // Waits (bounded) until a "hold" command is blocking.
    bool waitUntilHeld(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Lets every "hold" command, present and future, return.
    void release();
    // Waits (bounded) until a released "hold" command has returned.
    bool waitUntilReturned(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    void handleCommand(const std::string& id, KLXHeader& request, KLXResponseHeader& answer,
                       const std::string& command) override;
    bool handleNewInstance(const std::string&, KLXHeader&, KLXResponseHeader&) override { return false; }
    bool hasPage(const std::string&, KLXHeader&) override { return false; }
    bool servePage(const std::string&, KLXResponseHeader&) override { return false; }

    std::vector<std::string> tasks();
    std::vector<std::string> connections();
    // The threads the commands of each connection ran on, by connection name.
    std::map<std::string, std::set<std::thread::id>> threadsByConnection();

private:
    std::mutex lock_; // guards tasks_, connections_ and the hold marks
    std::condition_variable holdChanged_;
    std::vector<std::string> tasks_;
    std::vector<std::string> connections_;
    std::map<std::string, std::set<std::thread::id>> threads_;
    bool held_ = false;
    bool released_ = false;
    bool returned_ = false;
};

// The bytes of a "big:<n>" answer.
std::string testBigBody(std::size_t n);

class KLTestServer {
public:
    // The hub runs by the limits given (shorter deadlines, a lower cap) and
    // builds its servers and endpoints with the builders given.
    explicit KLTestServer(const KLHttpLimits& limits = {},
                          std::map<KLProtocolCode, KLProtocolServerBuilders> builders = protocolServerBuilders());
    ~KLTestServer();

    // Starts a server of the protocol code on a free loopback port with the
    // extra options; the port, or 0 when it did not come up.
    unsigned start(KLProtocolCode protocolCode, const std::map<std::string, std::string>& options = {});
    // Starts an HTTPS server with the test certificate and its key.
    unsigned startHTTPS();

    // Events seen so far of a kind (KLServerEventAccessLog: access-log lines in
    // "logging").
    std::vector<KLServerCallback_t> events(KLServerEventKind kind);
    std::vector<std::string> logLines();
    // The thread that reported each access-log line (the one that queued
    // and wrote its answer), in the order of logLines.
    std::vector<std::thread::id> logThreads();
    // Waits (bounded) until at least count events of the kind were seen.
    bool waitForEvents(KLServerEventKind kind, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    KLTransceiver& hub() { return *hub_; }
    KLTransceiverClient& client() { return *client_; }
    KLTestApplication& application() { return application_; }

    // Serves the folder's files too (before start): what the application
    // does not answer is routed to it, and its file answers must lie in it.
    void serveFolder(const std::string& folder);

    // Replaces the handler with one made by the factory (before start).
    void useClient(
        const std::function<std::shared_ptr<KLTransceiverClient>(
            const KLServerCallback&, const std::map<std::string, std::string>&, KLTransceiverApplication*)>& factory);

private:
    bool record(KLServerCallback_t& event);

    KLTestApplication application_;
    std::unique_ptr<KLFendalScheduler2> scheduler_;
    std::unique_ptr<KLTransceiver> hub_;
    std::shared_ptr<KLTransceiverClient> client_;
    KLServerCallback callback_;

    std::mutex eventLock_; // guards events_ and logThreads_
    std::condition_variable eventSeen_;
    std::vector<KLServerCallback_t> events_;
    std::vector<std::thread::id> logThreads_;
};
