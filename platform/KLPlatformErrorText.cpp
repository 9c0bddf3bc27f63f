// klplatform::errorText: OS error numbers as texts.
#include "platform/KLPlatformErrorText.h"

#include <system_error>

namespace klplatform {

std::string errorText(int error)
{
    // The thread-safe form of strerror, with the same texts.
    return std::generic_category().message(error);
}

} // namespace klplatform
