// KLTransceiverServerL1HTTP: the HTTP protocol server. It reads messages from
// its connections (one message in progress per connection; pipelined
// requests are taken one after the other), hands each complete one to its
// request handler, writes answers (status line, header lines, body; file
// bodies are streamed as the socket drains) and reports one access-log line
// (event 7) per answer. The HTTPS and KERBO servers are this class with TLS
// connections or another protocol code.
//
// Threads: receive runs on the server's buffer-processing job; send on the
// thread that answers (the same job when the request handler answers);
// dataArrived and connectionRemoved on the bus delivery thread. requestLock
// guards the messages in progress and the connections' joined tasks; the
// message's header lock is held while it is parsed and delivered, so the
// answer's send takes requestLock inside it (it is recursive).
#pragma once

#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class KLTransceiverClient;
class KLTransceiverConnection;

class KLTransceiverServerL1HTTP : public KLTransceiverServerL0Socket {
public:
    // Server variant, started by the hub for a server header.
    KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender,
                              const std::string& ownerName, const std::string& serverId,
                              const std::string& notifyName, const KLServerCallback& callback,
                              const std::string& typeText = "HTTP");
    // Client variant: an outgoing endpoint for the request.
    KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                              const std::string& requestId, KLXHeader* request, const std::string& notifyName,
                              const KLServerCallback& callback, const std::string& typeText = "HTTP");
    ~KLTransceiverServerL1HTTP() override;

    void receive(const std::string& connectionName, const std::string& ownerName) override;
    // Writes the message to the connection and reports its access-log line.
    // False when nothing was queued (server no longer alive, connection gone,
    // message not ready to be written).
    bool send(const std::string& connectionName, const std::shared_ptr<KLXHeader>& message) override;
    void dataArrived(const std::string& connectionName) override;
    // Forgets the message in progress of a removed connection and dissolves
    // the joined task its requests shared.
    void connectionRemoved(const std::string& connectionName) override;

    // Messages being read right now (for tests and diagnostics).
    std::size_t messagesInProgress();

protected:
    // Guards requestsInProgress and taskOfConnection.
    std::recursive_mutex requestLock;
    // Connection name to the message being read from it.
    std::map<std::string, std::shared_ptr<KLXHeader>> requestsInProgress;
    // Connection name to the joined task its requests belong to.
    std::map<std::string, std::string> taskOfConnection;

private:
    // The message in progress of the connection, made when there is none.
    std::shared_ptr<KLXHeader> messageInProgress(KLTransceiverConnection& connection, KLTransceiverClient& client);
    void forget(const std::string& connectionName);
    // Answers a rejected message with its rejection status and closes the
    // connection once the answer is out.
    void answerRejection(KLTransceiverConnection& connection, KLXHeader& message);
    // Queues the header block and body; the bytes queued, and whether the
    // message could be written at all.
    bool queueMessage(KLTransceiverConnection& connection, KLXHeader& message, std::uint64_t& count);
};
