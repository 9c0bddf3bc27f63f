// KLTransceiverServerL1DirectSocket: the raw-socket server. It does not
// parse: what a connection received by the time its work item runs becomes
// the body of one message for the request handler; an answer's body bytes go
// out as they are, and each answer reports KLServerEventBytesQueued ("ID", "time_used",
// "status_code", "bytes") instead of an access-log line. As an outgoing
// endpoint, the first bytes that come after its request are the answer that
// frees it for the next request; later bytes still reach the handler.
//
// Threads: receive on the buffer-processing job, send on the answering
// thread, dataArrived on the bus delivery thread (with the busy lock held).
// send holds the busy lock only while it queues bytes.
#pragma once

#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

class KLTransceiverServerL1DirectSocket : public KLTransceiverServerL0Socket {
public:
    KLTransceiverServerL1DirectSocket(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader,
                                      KLTransceiver* sender, const std::string& ownerName, const std::string& serverId,
                                      const std::string& notifyName, const KLServerCallback& callback,
                                      const std::string& typeText = "DirectSocket");
    KLTransceiverServerL1DirectSocket(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                      const std::string& ownerName, const std::string& requestId, KLXHeader* request,
                                      const std::string& notifyName, const KLServerCallback& callback,
                                      const std::string& typeText = "DirectSocket");
    ~KLTransceiverServerL1DirectSocket() override;

    void receive(const std::string& connectionName, const std::string& ownerName) override;
    // Queues the message's body bytes and reports KLServerEventBytesQueued; false when the
    // server is no longer alive or the connection is gone.
    bool send(const std::string& connectionName, const std::shared_ptr<KLXHeader>& message) override;
    void dataArrived(const std::string& connectionName) override;
};
