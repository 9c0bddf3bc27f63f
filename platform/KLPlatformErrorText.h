// klplatform::errorText: the one place where an OS error number becomes the
// text shown to users and written to the logs. Safe on any thread.
#pragma once

#include <string>

namespace klplatform {

// The system's text for an errno value ("Unknown error N" for a number it
// does not know).
std::string errorText(int error);

} // namespace klplatform
