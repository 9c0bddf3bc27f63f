// KLTransceiverServerL1_SSLAddon: see the header.
#include "network/kltransceiver/KLTransceiverServerL1_SSLAddon.h"

#include "core/KLException.h"
#include "network/KLSocketIPvx.h"
#include "network/tls/KLTLSContext.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverConnection_SSLAddon.h"

std::atomic<int> KLTransceiverServerL1_SSLAddon::count_{0};

KLTransceiverServerL1_SSLAddon::KLTransceiverServerL1_SSLAddon(KLXServerHeader& serverHeader) : serverSide_(true)
{
    ++count_;
    certificateFile_ = serverHeader.option("cacertificate", "");
    privateKeyFile_ = serverHeader.option("privatekey", "");
    try {
        context_ = KLTLSContext::forServer(certificateFile_, privateKeyFile_);
    } catch (const KLException_SSL& failure) {
        --count_;
        // Raised whatever other add-ons exist: an HTTPS server without a
        // context would listen and then fail every connection. The copy
        // keeps the message as it is (it already carries its prefix).
        throw KLException_SSL(failure);
    }
}

KLTransceiverServerL1_SSLAddon::KLTransceiverServerL1_SSLAddon(const std::string& trustedCertificates)
    : serverSide_(false)
{
    ++count_;
    context_ = KLTLSContext::forClient(trustedCertificates);
}

KLTransceiverServerL1_SSLAddon::~KLTransceiverServerL1_SSLAddon() = default;

int KLTransceiverServerL1_SSLAddon::count()
{
    return count_;
}

std::shared_ptr<KLTransceiverConnection>
KLTransceiverServerL1_SSLAddon::wrapConnection(KLTransceiver* hub, const std::string& ownerName,
                                               const std::string& notifyName, const KLServerCallback_t& peerRecord,
                                               const std::shared_ptr<KLSocketIPvx>& socket)
{
    const KLHttpLimits limits = hub != nullptr ? hub->limits() : KLHttpLimits{};
    KLConnectionRemover remover = [](KLTransceiver& owner, KLTransceiverConnection* connection) {
        owner.removeConnection(connection->name());
    };
    auto connection = std::make_shared<KLTransceiverConnection_SSLAddon>(
        hub, ownerName, notifyName, peerRecord, std::move(remover), context_.get(), socket, serverSide_, peerName_,
        limits.connectionTimeoutMicroseconds, limits.clientHandshakeMilliseconds);
    // A peer that never finishes its handshake, however slowly it sends, is
    // closed at the deadline. (A client-side handshake has ended here.)
    if (serverSide_)
        connection->armHandshakeDeadline(limits.tlsHandshakeDeadlineMicroseconds);
    return connection;
}
