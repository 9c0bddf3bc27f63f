// KLException: the one exception type of the system, raised on any thread and
// caught wherever an operation can fail with a fixed message text.
// KLException_SSL marks failures of the TLS layer by a "(SSL) " prefix.
// Exceptions carry no shared state; any thread may throw, copy and catch them.
#pragma once

#include <exception>
#include <string>

class KLException : public std::exception {
public:
    // The code tells failures apart for a caller that must (it is never
    // printed); the source text is accepted at throw sites for its
    // documentation value only.
    KLException(const std::string& message, int code, const std::string& src);
    // Raises a caught error again as a new object with the same message and
    // the code given.
    KLException(const KLException& other, int code, const std::string& src);
    KLException(const KLException&) = default;
    KLException& operator=(const KLException&) = default;
    ~KLException() override;

    const char* what() const noexcept override;
    int code() const noexcept { return code_; }

private:
    std::string message_;
    int code_ = 0;
};

class KLException_SSL : public KLException {
public:
    KLException_SSL(const std::string& message, int code, const std::string& src);
    // The implicit copy keeps the message as it is: the prefix is added once,
    // when the exception is first made.
    KLException_SSL(const KLException_SSL&) = default;
    KLException_SSL& operator=(const KLException_SSL&) = default;
};
