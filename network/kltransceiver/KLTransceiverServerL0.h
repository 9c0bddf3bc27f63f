// KLTransceiverServerL0: the transport-independent server layer. It turns the
// job messages the hub sends a server into server operations (KLJobMessageConnectionClosed: a
// connection of the server was removed; KLJobMessageInputWaiting: input arrived) and declares
// start. Messages arrive on the bus delivery thread with the busy lock held.
#pragma once

#include "network/kltransceiver/KLTransceiverServer.h"

class KLTransceiverServerL0 : public KLTransceiverServer {
public:
    KLTransceiverServerL0(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                          const std::string& serverId, const std::string& notifyName, const KLServerCallback& callback);

    bool handleMessage(KLJobMessage& message) override;
    // Starts the server; this layer has nothing to start.
    virtual bool start();
};
