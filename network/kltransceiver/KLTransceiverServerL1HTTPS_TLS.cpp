// KLTransceiverServerL1HTTPS: see the header.
#include "network/kltransceiver/KLTransceiverServerL1HTTPS.h"

#include "core/KLException.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"

namespace {

// The header's certificate and key files, for the message of a failed set-up.
std::string filesOf(KLXServerHeader* serverHeader)
{
    if (serverHeader == nullptr)
        return "";
    return " (certificate file \"" + serverHeader->option("cacertificate", "") + "\", private key file \"" +
           serverHeader->option("privatekey", "") + "\"); the HTTPS server is not started";
}

KLXServerHeader& headerOf(KLXServerHeader* serverHeader)
{
    if (serverHeader == nullptr)
        throw KLException_SSL("can't find ca certificate and/or private key", 952, "kltransceiver");
    return *serverHeader;
}

} // namespace

KLTransceiverServerL1HTTPS::KLTransceiverServerL1HTTPS(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader,
                                                       KLTransceiver* sender, const std::string& ownerName,
                                                       const std::string& serverId, const std::string& notifyName,
                                                       const KLServerCallback& callback, const std::string& typeText)
try : KLTransceiverServerL1HTTP(scheduler, serverHeader, sender, ownerName, serverId, notifyName, callback, typeText),
    KLTransceiverServerL1_SSLAddon(headerOf(serverHeader)) {
    setProtocolCode(KLProtocolHTTPS);
} catch (const KLException_SSL& failure) {
    // One line tells the operator what failed and with which files. The
    // new exception adds the "(SSL) " prefix again, so it is taken off first.
    static const std::string prefix = "(SSL) ";
    std::string message = failure.what();
    if (message.compare(0, prefix.size(), prefix) == 0)
        message.erase(0, prefix.size());
    // The code stays the failure's own: a missing option (952), a context
    // that cannot be made (957), key files that do not load (963).
    throw KLException_SSL(message + filesOf(serverHeader), failure.code(), "kltransceiver");
}

KLTransceiverServerL1HTTPS::KLTransceiverServerL1HTTPS(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                                       const std::string& ownerName, const std::string& requestId,
                                                       KLXHeader* request, const std::string& notifyName,
                                                       const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL1HTTP(scheduler, sender, ownerName, requestId, request, notifyName, callback, typeText),
      KLTransceiverServerL1_SSLAddon(sender != nullptr ? sender->trustedCertificates() : std::string())
{
    setProtocolCode(KLProtocolHTTPS);
    if (request != nullptr)
        setPeerName(request->host());
}

KLTransceiverServerL1HTTPS::~KLTransceiverServerL1HTTPS()
{
    // No listener may make a connection while the TLS settings go.
    halt();
}

std::shared_ptr<KLTransceiverConnection>
KLTransceiverServerL1HTTPS::makeConnection(KLTransceiver* sender, const std::string& serverName,
                                           const KLServerCallback_t& peerRecord,
                                           const std::shared_ptr<KLSocketIPvx>& socket)
{
    return wrapConnection(sender, serverName, notifyName(), peerRecord, socket);
}
