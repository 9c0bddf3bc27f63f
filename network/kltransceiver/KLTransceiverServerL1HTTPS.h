// KLTransceiverServerL1HTTPS: the HTTPS server: the HTTP server whose
// connections are TLS connections made by its TLS add-on. Only in the builds
// with TLS. Threads as for the HTTP server; makeConnection runs on the
// listener job and never waits for a peer's handshake.
#pragma once

#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"
#include "network/kltransceiver/KLTransceiverServerL1_SSLAddon.h"

class KLTransceiverServerL1HTTPS : public KLTransceiverServerL1HTTP, public KLTransceiverServerL1_SSLAddon {
public:
    // Server variant. When the TLS settings cannot be made from the header's
    // files, raises one KLException_SSL whose message names both files; the
    // server is then not made.
    KLTransceiverServerL1HTTPS(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender,
                               const std::string& ownerName, const std::string& serverId, const std::string& notifyName,
                               const KLServerCallback& callback, const std::string& typeText = "HTTPS");
    // Client variant: the peer must prove it is the request's host.
    KLTransceiverServerL1HTTPS(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                               const std::string& requestId, KLXHeader* request, const std::string& notifyName,
                               const KLServerCallback& callback, const std::string& typeText = "HTTPS");
    ~KLTransceiverServerL1HTTPS() override;

    std::shared_ptr<KLTransceiverConnection> makeConnection(KLTransceiver* sender, const std::string& serverName,
                                                            const KLServerCallback_t& peerRecord,
                                                            const std::shared_ptr<KLSocketIPvx>& socket) override;
};
