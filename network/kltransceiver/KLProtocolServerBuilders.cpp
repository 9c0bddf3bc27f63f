// The protocol server classes the hub can start, by protocol code. Each
// protocol server class enters its two builders here (the listening variant
// and the pool's client variant) as it is added to the program; a code
// without an entry is an unknown protocol to the hub.
#include "network/kltransceiver/KLTransceiver.h"

#include "network/kltransceiver/KLTransceiverServerL1DirectSocket.h"
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"
#include "network/kltransceiver/KLTransceiverServerL1KERBO.h"
#if KL_WITH_TLS
#include "network/kltransceiver/KLTransceiverServerL1HTTPS.h"
#endif

namespace {

// The two builders of one server class; each passes its arguments on and adds
// the class's type text.
template <typename Server>
KLProtocolServerBuilders buildersOf(const std::string& typeText)
{
    KLProtocolServerBuilders builders;
    builders.listening = [](KLFendalScheduler2* scheduler, KLXServerHeader* header, KLTransceiver* hub,
                            const std::string& owner, const std::string& id, const std::string& notify,
                            const KLServerCallback& callback, const std::string& type) {
        return std::make_shared<Server>(scheduler, header, hub, owner, id, notify, callback, type);
    };
    builders.client = [typeText](KLFendalScheduler2* scheduler, KLTransceiver* hub, const std::string& owner,
                                 const std::string& requestId, KLXHeader* request, const std::string& pool,
                                 const KLServerCallback& callback) {
        return std::make_shared<Server>(scheduler, hub, owner, requestId, request, pool, callback, typeText);
    };
    return builders;
}

} // namespace

std::map<KLProtocolCode, KLProtocolServerBuilders> protocolServerBuilders()
{
    std::map<KLProtocolCode, KLProtocolServerBuilders> builders;
    builders[KLProtocolHTTP] = buildersOf<KLTransceiverServerL1HTTP>("HTTP");
#if KL_WITH_TLS
    builders[KLProtocolHTTPS] = buildersOf<KLTransceiverServerL1HTTPS>("HTTPS");
#endif
    builders[KLProtocolKERBO] = buildersOf<KLTransceiverServerL1KERBO>("KERBO");
    builders[KLProtocolSocket] = buildersOf<KLTransceiverServerL1DirectSocket>("DirectSocket");
    return builders;
}
