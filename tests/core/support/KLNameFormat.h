// Checks the form of generated names: the prefix, then eighteen digits of
// which the first (the leading digit of the microseconds) is 0.
#pragma once

#include <string>

bool isTimeStampedName(const std::string& text, const std::string& prefix);
