// KLTLSContext: the TLS settings shared by every connection of one HTTPS
// server (its own certificate and private key) or of one outgoing HTTPS
// endpoint (the trust store that checks the peer).
// Built on the thread that starts the server or endpoint; afterwards only
// read, by the listener (to make connections) and the socket jobs.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

class KLTLSContext {
public:
    // The server side: the PEM certificate file and the PEM private-key file;
    // TLS 1.2 and 1.3 only, on TLS 1.2 only suites with ephemeral key
    // exchange and authenticated encryption, chosen in the server's order.
    // Raises KLException_SSL "can't find ca certificate and/or private key"
    // when either path is empty (before anything is created), "problem with
    // SSL method initialization" when no context can be made and "problem
    // with SSL key pair" when a file cannot be loaded or the key does not
    // belong to the certificate.
    static std::unique_ptr<KLTLSContext> forServer(const std::string& certificateFile,
                                                   const std::string& privateKeyFile);

    // The client side: trusts the system's default certificate store (or,
    // when trustedCertificates names a PEM file, only the certificates in
    // it) and requires the peer to present a certificate it vouches for.
    // Raises KLException_SSL "problem with SSL method initialization
    // (client)", also when the named file cannot be loaded.
    static std::unique_ptr<KLTLSContext> forClient(const std::string& trustedCertificates = std::string());

    ~KLTLSContext();
    KLTLSContext(const KLTLSContext&) = delete;
    KLTLSContext& operator=(const KLTLSContext&) = delete;

    ssl_ctx_st* native() const { return context_; }

private:
    explicit KLTLSContext(ssl_ctx_st* context);

    ssl_ctx_st* context_; // owned; freed by the destructor
};
