// KLTLSSession: see the header.
#include "network/KLTLSSession.h"

#include "core/KLException.h"
#include "network/KLTLSContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

KLTLSSession::KLTLSSession(const KLTLSContext* context, int descriptor, bool serverSide)
    : ssl_(nullptr)
    , serverSide_(serverSide)
{
    ERR_clear_error();
    if (context != nullptr)
        ssl_ = SSL_new(context->native());
    if (ssl_ == nullptr) {
        ERR_clear_error();
        throw KLException("Error getting SSL context", 450, "src");
    }
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_set_fd(ssl_, descriptor) != 1) {
        SSL_free(ssl_);
        ERR_clear_error();
        throw KLException("Error getting SSL context", 450, "src");
    }
}

KLTLSSession::~KLTLSSession()
{
    SSL_free(ssl_);
}

void KLTLSSession::expectPeerName(const std::string& host)
{
    if (serverSide_ || host.empty())
        return;
    // An address literal is checked against the certificate's IP entries and
    // is not sent as a server name (a server name is a host name).
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1)
        return;
    ERR_clear_error();
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
}

KLTLSStatus KLTLSSession::classify(int result) const
{
    // The error queue was cleared before the call, so SSL_get_error sees only
    // what this call left, never a stale failure of another connection that
    // used this thread before.
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_NONE:
        return KLTLSStatus::ok;
    case SSL_ERROR_WANT_READ:
        return KLTLSStatus::wantRead;
    case SSL_ERROR_WANT_WRITE:
        return KLTLSStatus::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return KLTLSStatus::closed;
    default:
        return KLTLSStatus::failed;
    }
}

KLTLSStatus KLTLSSession::handshake()
{
    ERR_clear_error();
    const int result = serverSide_ ? SSL_accept(ssl_) : SSL_connect(ssl_);
    const KLTLSStatus status = result == 1 ? KLTLSStatus::ok : classify(result);
    if (status == KLTLSStatus::failed)
        ERR_clear_error();
    return status;
}

KLTLSStatus KLTLSSession::read(char* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    if (capacity == 0)
        return KLTLSStatus::ok;
    const int ask = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    ERR_clear_error();
    return transferred(SSL_read(ssl_, buffer, ask), got);
}

KLTLSStatus KLTLSSession::write(const char* bytes, std::size_t length, std::size_t& written)
{
    written = 0;
    if (length == 0)
        return KLTLSStatus::ok;
    const int offer = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    ERR_clear_error();
    return transferred(SSL_write(ssl_, bytes, offer), written);
}

KLTLSStatus KLTLSSession::transferred(int result, std::size_t& count) const
{
    if (result > 0) {
        count = static_cast<std::size_t>(result);
        return KLTLSStatus::ok;
    }
    const KLTLSStatus status = classify(result);
    if (status == KLTLSStatus::failed)
        ERR_clear_error();
    // A call that moved nothing but reports no error is not progress; it must
    // not be taken as success, or a caller would spin on it.
    return status == KLTLSStatus::ok ? KLTLSStatus::failed : status;
}

bool KLTLSSession::hasPending() const
{
    return SSL_has_pending(ssl_) == 1;
}
