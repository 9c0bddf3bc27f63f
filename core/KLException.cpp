// KLException and KLException_SSL: see the header.
#include "core/KLException.h"

KLException::KLException(const std::string& message, int, const std::string&)
    : message_(message)
{
}

KLException::KLException(const KLException& other, int, const std::string&)
    : message_(other.message_)
{
}

KLException::~KLException() = default;

const char* KLException::what() const noexcept
{
    return message_.c_str();
}

KLException_SSL::KLException_SSL(const std::string& message, int code, const std::string& src)
    : KLException("(SSL) " + message, code, src)
{
}
