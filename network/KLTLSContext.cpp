// KLTLSContext: see the header.
#include "network/KLTLSContext.h"

#include "core/KLException.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
const char* const kSource = "kltransceiver";
}

KLTLSContext::KLTLSContext(SSL_CTX* context) : context_(context)
{}

KLTLSContext::~KLTLSContext()
{
    SSL_CTX_free(context_);
}

std::unique_ptr<KLTLSContext> KLTLSContext::forServer(const std::string& certificateFile,
                                                      const std::string& privateKeyFile)
{
    if (certificateFile.empty() || privateKeyFile.empty())
        throw KLException_SSL("can't find ca certificate and/or private key", 952, kSource);

    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (raw == nullptr) {
        ERR_clear_error();
        throw KLException_SSL("problem with SSL method initialization", 957, kSource);
    }
    std::unique_ptr<KLTLSContext> context(new KLTLSContext(raw));

    // The key file is checked against the certificate: loading a key that
    // does not belong to it fails, and so does a context left without a key.
    if (SSL_CTX_use_certificate_file(raw, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(raw, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(raw) != 1) {
        // The error queue is per thread and read later by other TLS calls on
        // this thread; what failed here is fully told by the exception.
        ERR_clear_error();
        throw KLException_SSL("problem with SSL key pair", 963, kSource);
    }
    return context;
}

std::unique_ptr<KLTLSContext> KLTLSContext::forClient(const std::string& trustedCertificates)
{
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (raw == nullptr) {
        ERR_clear_error();
        throw KLException_SSL("problem with SSL method initialization (client)", 999, kSource);
    }
    std::unique_ptr<KLTLSContext> context(new KLTLSContext(raw));
    // Without a trust store and peer verification anyone on the path could
    // answer in the server's name.
    if (trustedCertificates.empty()) {
        SSL_CTX_set_default_verify_paths(raw);
    } else if (SSL_CTX_load_verify_locations(raw, trustedCertificates.c_str(), nullptr) != 1) {
        // A client that was told whom to trust and cannot read it trusts
        // nobody rather than everybody.
        ERR_clear_error();
        throw KLException_SSL("problem with SSL method initialization (client)", 999, kSource);
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();
    return context;
}
