// KLException and KLException_SSL: see the header.
#include "core/KLException.h"

KLException::KLException(const std::string& message, int code, const std::string&) : message_(message), code_(code)
{}

// Keeps only the other exception's message; the code given replaces its code, and the source text
// is not stored.
KLException::KLException(const KLException& other, int code, const std::string&) : message_(other.message_), code_(code)
{}

KLException::~KLException() = default;

const char* KLException::what() const noexcept
{
    return message_.c_str();
}

// The prefix is added only here, so copies keep the message unchanged.
KLException_SSL::KLException_SSL(const std::string& message, int code, const std::string& src)
    : KLException("(SSL) " + message, code, src)
{}
