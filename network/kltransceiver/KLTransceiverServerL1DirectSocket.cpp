// KLTransceiverServerL1DirectSocket: see the header.
#include "network/kltransceiver/KLTransceiverServerL1DirectSocket.h"

#include "core/KLStringBuf.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

// Server variant: the base class sets up listening, and the protocol code marks every message this
// server makes as raw socket bytes.
KLTransceiverServerL1DirectSocket::KLTransceiverServerL1DirectSocket(
    KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender, const std::string& ownerName,
    const std::string& serverId, const std::string& notifyName, const KLServerCallback& callback,
    const std::string& typeText)
    : KLTransceiverServerL0Socket(scheduler, serverHeader, sender, ownerName, serverId, notifyName, callback, typeText)
{
    setProtocolCode(KLProtocolSocket);
}

// Client variant: the request id and request become the base's server id and target, and
// setIsServer(false) makes receive read to the end and treat the first bytes as the answer.
KLTransceiverServerL1DirectSocket::KLTransceiverServerL1DirectSocket(
    KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName, const std::string& requestId,
    KLXHeader* request, const std::string& notifyName, const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL0Socket(scheduler, sender, ownerName, requestId, request, notifyName, callback, typeText)
{
    setIsServer(false);
    setProtocolCode(KLProtocolSocket);
}

KLTransceiverServerL1DirectSocket::~KLTransceiverServerL1DirectSocket()
{
    // Halted in this class's own destructor, so any virtual call made during the halt still
    // reaches this class's overrides.
    halt();
}

void KLTransceiverServerL1DirectSocket::dataArrived(const std::string& connectionName)
{
    // The lock is recursive, so taking it again on a thread that already holds it does not block.
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    // The work item is queued before the base class learns of the data.
    enqueueWork(connectionName, ownerName());
    KLTransceiverServerL0Socket::dataArrived(connectionName);
}

void KLTransceiverServerL1DirectSocket::receive(const std::string& connectionName, const std::string& ownerName)
{
    std::shared_ptr<KLTransceiverConnection> connection;
    std::shared_ptr<KLTransceiverClient> client;
    // findParties fills in the connection and the owning client; a null hub means one of them is
    // gone, and the input stays unread.
    KLTransceiver* hub = findParties(connectionName, ownerName, connection, client);
    if (hub == nullptr)
        return;
    auto message = std::make_shared<KLXHeader>(KLMessageKindPost, false, KLProtocolSocket);
    message->setRole(isServer() ? KLMessageRoleRequest : KLMessageRoleResponse);
    if (isServer()) {
        // As a server, whatever has arrived so far becomes one request: no framing decides where a
        // message ends.
        connection->takeInput(&message->body());
    } else {
        connection->takeInputToEnd(&message->body());
        // Only the end of the input came: there is nothing to hand on.
        if (message->body().unreadSize() == 0)
            return;
    }
    // The route is the connection first, then this server, so an answer can be sent back to that
    // connection.
    message->appendRoute(connectionName);
    message->appendRoute(name());
    client->deliverHeader(serverId(), *message);
    // Raw bytes have no frame: the first that come after a request answer it,
    // and the endpoint is free for the next one.
    if (!isServer() && takeAwaitedAnswer())
        answerArrived(*connection);
}

bool KLTransceiverServerL1DirectSocket::send(const std::string& connectionName,
                                             const std::shared_ptr<KLXHeader>& message)
{
    if (!message)
        return false;
    if (!startSending(*message))
        return false;
    // The task name is copied now because the body is taken out of the message further down.
    const std::string task = message->taskName();
    bool queued = false;
    KLServerCallback_t record;
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        KLTransceiver* hub = sender();
        std::shared_ptr<KLTransceiverConnection> connection =
            hub != nullptr ? hub->findConnection(connectionName) : nullptr;
        if (connection) {
            connection->joinTaskOnce(task);
            record.kind = KLServerEventBytesQueued;
            record.values["ID"] = name();
            message->addRequestStatistics(record.values);
            // The size is read before queueOutput takes the buffer: a 512-byte body reports
            // "bytes" as "512".
            std::unique_ptr<KLStringBuf> body = message->takeBody();
            record.values["bytes"] = std::to_string(body->unreadSize());
            connection->queueOutput(body);
            // The sender is woken so the queued bytes go out without waiting for other output.
            hub->wakeSender();
            queued = true;
        }
    }
    // Reported after the busy lock is released: the application's callback
    // must not hold up the bus's deliveries to this server.
    if (queued)
        report(record);
    // The task is left whether or not the bytes were queued.
    leaveTaskOf(*message);
    return queued;
}
