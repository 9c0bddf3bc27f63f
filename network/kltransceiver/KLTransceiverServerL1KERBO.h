// KLTransceiverServerL1KERBO: the server of the system's own protocol KERBO,
// framed like HTTP. Its messages carry KLProtocolKERBO (also when it was
// opened with KLProtocolKERBOS), so the request handler answers them on its KERBO path
// and the access log names the scheme "kerbo". Threads as for HTTP.
#pragma once

#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"

class KLTransceiverServerL1KERBO : public KLTransceiverServerL1HTTP {
public:
    KLTransceiverServerL1KERBO(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender,
                               const std::string& ownerName, const std::string& serverId, const std::string& notifyName,
                               const KLServerCallback& callback, const std::string& typeText = "KERBO");
    KLTransceiverServerL1KERBO(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                               const std::string& requestId, KLXHeader* request, const std::string& notifyName,
                               const KLServerCallback& callback, const std::string& typeText = "KERBO");
    ~KLTransceiverServerL1KERBO() override;
};
