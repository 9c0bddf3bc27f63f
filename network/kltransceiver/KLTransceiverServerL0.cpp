// KLTransceiverServerL0: job messages to server operations.
#include "network/kltransceiver/KLTransceiverServerL0.h"

#include "core/KLJobMessage.h"

KLTransceiverServerL0::KLTransceiverServerL0(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                             const std::string& ownerName, const std::string& serverId,
                                             const std::string& notifyName, const KLServerCallback& callback)
    : KLTransceiverServer(scheduler, sender, ownerName, serverId, notifyName, callback)
{}

// Returns true for every code, ignored ones included; message.name is passed on as the name of the
// connection concerned.
bool KLTransceiverServerL0::handleMessage(KLJobMessage& message)
{
    switch (message.code) {
    case KLJobMessageConnectionClosed:
        // A client-side endpoint lives for its one connection.
        if (!isServer())
            markEnded();
        // Runs for server and client endpoints alike, after a client endpoint has been marked
        // ended.
        connectionRemoved(message.name);
        break;
    case KLJobMessageInputWaiting:
        dataArrived(message.name);
        break;
    default:
        break;
    }
    return true;
}

bool KLTransceiverServerL0::start()
{
    // Returns false because this layer opens nothing; the socket subclass overrides it to listen
    // or connect.
    return false;
}
