// KLTransceiverServerL1_SSLAddon: the TLS half of an HTTPS server (or of an
// outgoing HTTPS endpoint): it holds the TLS settings and turns each socket
// the server accepts or connects into a TLS connection.
//
// Threads: built on the thread that starts the server or endpoint;
// wrapConnection runs on the listener job (or the connecting thread). The
// settings are only read after construction.
#pragma once

#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

#include <atomic>
#include <memory>
#include <string>

class KLSocketIPvx;
class KLTLSContext;
class KLTransceiver;
class KLXServerHeader;

class KLTransceiverServerL1_SSLAddon {
public:
    // Server side: the header's options "cacertificate" (the server's own
    // certificate) and "privatekey", both PEM files. A failure to set the
    // context up always raises KLException_SSL ("can't find ca certificate
    // and/or private key", "problem with SSL method initialization",
    // "problem with SSL key pair"); a server without a context is never made.
    explicit KLTransceiverServerL1_SSLAddon(KLXServerHeader& serverHeader);
    // Client side: verifies its peers against the system's trust store, or
    // against the certificates of the given PEM file when one is named.
    // Raises KLException_SSL "problem with SSL method initialization
    // (client)".
    explicit KLTransceiverServerL1_SSLAddon(const std::string& trustedCertificates = std::string());
    virtual ~KLTransceiverServerL1_SSLAddon();
    KLTransceiverServerL1_SSLAddon(const KLTransceiverServerL1_SSLAddon&) = delete;
    KLTransceiverServerL1_SSLAddon& operator=(const KLTransceiverServerL1_SSLAddon&) = delete;

    // A TLS connection over the socket, owned by ownerName and reporting to
    // notifyName; it removes itself from the hub by its name. On the client
    // side the peer's certificate must be valid for the peer name.
    virtual std::shared_ptr<KLTransceiverConnection> wrapConnection(KLTransceiver* hub, const std::string& ownerName,
                                                                    const std::string& notifyName,
                                                                    const KLServerCallback_t& peerRecord,
                                                                    const std::shared_ptr<KLSocketIPvx>& socket);

    // The host an outgoing endpoint connects to (client side).
    void setPeerName(const std::string& host) { peerName_ = host; }

    const std::string& certificateFile() const { return certificateFile_; }
    const std::string& privateKeyFile() const { return privateKeyFile_; }

    // Add-ons made so far in this process, less the server set-ups that
    // failed.
    static int count();

private:
    std::unique_ptr<KLTLSContext> context_;
    std::string certificateFile_;
    std::string privateKeyFile_;
    bool serverSide_;
    std::string peerName_;

    static std::atomic<int> count_;
};
