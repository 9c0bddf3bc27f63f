// KLTLSContext: see the header.
#include "network/tls/KLTLSContext.h"

#include "core/KLException.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
const char* const kSource = "kltransceiver";

// The suites a server offers on TLS 1.2, in the order it prefers them:
// only ephemeral key exchange (a stolen key does not open recorded
// sessions) with authenticated encryption, the strongest first. TLS 1.3 has
// only such suites and keeps the library's own.
const char* const serverSuites = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                 "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
} // namespace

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
    if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 || SSL_CTX_set_cipher_list(raw, serverSuites) != 1) {
        ERR_clear_error();
        throw KLException_SSL("problem with SSL method initialization", 957, kSource);
    }
    // The server's order decides, so a client cannot talk it down to the
    // weakest suite both know.
    SSL_CTX_set_options(raw, SSL_OP_CIPHER_SERVER_PREFERENCE);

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
