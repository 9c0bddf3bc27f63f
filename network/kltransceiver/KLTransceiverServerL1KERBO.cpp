// KLTransceiverServerL1KERBO: see the header.
#include "network/kltransceiver/KLTransceiverServerL1KERBO.h"

#include "network/http/KLProtocolTables.h"

// The listening form: everything goes to the HTTP server's constructor, so the server header,
// callback and type text (default "KERBO") are handled as for HTTP, and only the protocol code set
// below differs.
KLTransceiverServerL1KERBO::KLTransceiverServerL1KERBO(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader,
                                                       KLTransceiver* sender, const std::string& ownerName,
                                                       const std::string& serverId, const std::string& notifyName,
                                                       const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL1HTTP(scheduler, serverHeader, sender, ownerName, serverId, notifyName, callback, typeText)
{
    // Set after the base is built, so the server's messages carry KLProtocolKERBO even when a
    // listener was started for KLProtocolKERBOS, which the hub builds with this class too.
    setProtocolCode(KLProtocolKERBO);
}

// The form built around one request (its id and header) instead of a server header; it gets the
// same protocol code.
KLTransceiverServerL1KERBO::KLTransceiverServerL1KERBO(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                                       const std::string& ownerName, const std::string& requestId,
                                                       KLXHeader* request, const std::string& notifyName,
                                                       const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL1HTTP(scheduler, sender, ownerName, requestId, request, notifyName, callback, typeText)
{
    setProtocolCode(KLProtocolKERBO);
}

KLTransceiverServerL1KERBO::~KLTransceiverServerL1KERBO()
{
    // Runs before the HTTP base's destructor, so the server is halted while this object is still
    // whole.
    halt();
}
