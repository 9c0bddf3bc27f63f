// KLTLSSession: see the header.
#include "network/tls/KLTLSSession.h"

#include "core/KLException.h"
#include "network/tls/KLTLSContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

namespace {

constexpr unsigned char handshakeRecord = 0x16;
constexpr unsigned char versionMajor = 0x03;
// The longest record of any version: 2^14 bytes and what protection adds.
constexpr std::size_t longestRecord = 16384 + 2048;

} // namespace

KLTLSRecordStart KLTLSSession::judgeRecordStart(std::string_view firstBytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(firstBytes[i]); };
    if (!firstBytes.empty() && byte(0) != handshakeRecord)
        return KLTLSRecordStart::notTLS;
    if (firstBytes.size() >= 2 && byte(1) != versionMajor)
        return KLTLSRecordStart::notTLS;
    if (firstBytes.size() < recordHeaderSize)
        return KLTLSRecordStart::incomplete;
    const std::size_t length = std::size_t{byte(3)} << 8 | byte(4);
    if (length == 0 || length > longestRecord)
        return KLTLSRecordStart::notTLS;
    return KLTLSRecordStart::handshake;
}

KLTLSSession::KLTLSSession(const KLTLSContext* context, int descriptor, bool serverSide, std::string_view alreadyRead)
    : ssl_(nullptr), descriptor_(descriptor), serverSide_(serverSide)
{
    ERR_clear_error();
    if (context != nullptr)
        ssl_ = SSL_new(context->native());
    if (ssl_ == nullptr) {
        ERR_clear_error();
        throw KLException("Error getting SSL context", 450, "src");
    }
    // Record buffers are given back whenever they are empty: an idle
    // connection keeps only the session's own state.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // A peer that ends its socket without a close notice has said all it
    // will, like a plain peer that shuts its side: its request is complete
    // in its own framing and still gets its answer. Without this the library
    // takes the end as an attack and fails the session, answer and all.
    SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    if (SSL_set_fd(ssl_, descriptor) != 1) {
        SSL_free(ssl_);
        ERR_clear_error();
        throw KLException("Error getting SSL context", 450, "src");
    }
    if (alreadyRead.empty())
        return;
    // The bytes taken before come from memory; an empty buffer is "try
    // again" (not the end), at which point the socket takes over.
    BIO* first = BIO_new(BIO_s_mem());
    if (first == nullptr || BIO_write(first, alreadyRead.data(), static_cast<int>(alreadyRead.size())) !=
                                static_cast<int>(alreadyRead.size())) {
        BIO_free(first);
        SSL_free(ssl_);
        ERR_clear_error();
        throw KLException("Error getting SSL context", 450, "src");
    }
    BIO_set_mem_eof_return(first, -1);
    SSL_set0_rbio(ssl_, first);
    readsFirstBytes_ = true;
}

bool KLTLSSession::readFromSocketOnceTaken()
{
    if (!readsFirstBytes_ || BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0)
        return false;
    readsFirstBytes_ = false;
    // The writing side is already bound to the socket: its BIO is shared.
    SSL_set_rfd(ssl_, descriptor_);
    return true;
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
    case SSL_ERROR_SYSCALL:
        // The end of the socket without a close notice, as libraries before
        // 3.0 report it (see the constructor).
        return ERR_peek_error() == 0 && result == 0 ? KLTLSStatus::closed : KLTLSStatus::failed;
    default:
        return KLTLSStatus::failed;
    }
}

KLTLSStatus KLTLSSession::handshake()
{
    KLTLSStatus status = KLTLSStatus::wantRead;
    // At most twice: once more when the bytes read before ran out and the
    // socket may hold the rest.
    for (int step = 0; step < 2 && status == KLTLSStatus::wantRead; ++step) {
        ERR_clear_error();
        const int result = serverSide_ ? SSL_accept(ssl_) : SSL_connect(ssl_);
        status = result == 1 ? KLTLSStatus::ok : classify(result);
        if (status == KLTLSStatus::failed)
            ERR_clear_error();
        if (!readFromSocketOnceTaken())
            break;
    }
    return status;
}

KLTLSStatus KLTLSSession::read(char* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    if (capacity == 0)
        return KLTLSStatus::ok;
    const int ask = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    KLTLSStatus status = KLTLSStatus::wantRead;
    for (int step = 0; step < 2 && status == KLTLSStatus::wantRead; ++step) {
        ERR_clear_error();
        status = transferred(SSL_read(ssl_, buffer, ask), got);
        if (!readFromSocketOnceTaken())
            break;
    }
    return status;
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
    // Decrypted bytes only: the raw bytes of a record that has not arrived
    // whole cannot be read before the socket brings the rest.
    return SSL_pending(ssl_) > 0;
}

bool KLTLSSession::handshakeDone() const
{
    return SSL_is_init_finished(ssl_) == 1;
}

void KLTLSSession::onHandshakeProgress(std::function<void()> listener)
{
    progressListener_ = std::move(listener);
    SSL_set_app_data(ssl_, this);
    SSL_set_info_callback(ssl_, progressListener_ ? &KLTLSSession::reportProgress : nullptr);
}

void KLTLSSession::reportProgress(const ssl_st* ssl, int where, int)
{
    // A loop event is a change of the handshake's state: while the state is
    // still the one before the peer's first message, only a message header
    // was read, which a peer may send without a valid message behind it.
    // The exit events come with every step, also one that moved nothing.
    const bool stepped = (where & SSL_CB_LOOP) != 0 && SSL_get_state(ssl) != TLS_ST_BEFORE;
    if (!stepped && (where & SSL_CB_HANDSHAKE_DONE) == 0)
        return;
    const auto* self = static_cast<const KLTLSSession*>(SSL_get_app_data(ssl));
    if (self != nullptr && self->progressListener_)
        self->progressListener_();
}

void KLTLSSession::shutdown()
{
    // Sends the close notice once; the peer's notice is not waited for. A
    // socket that cannot take it now, or a session that already failed,
    // leaves the peer to see the end of the socket instead.
    if ((SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) != 0 || !handshakeDone())
        return;
    ERR_clear_error();
    if (SSL_shutdown(ssl_) < 0)
        ERR_clear_error();
}
