// KLAppContext: the application's settings and state, a map from key text to
// value text ordered by key. The settings step builds it, the application
// keeps it under its lock, and every request handler gets its own copy.
#pragma once

#include <map>
#include <string>

using KLAppContext = std::map<std::string, std::string>;
