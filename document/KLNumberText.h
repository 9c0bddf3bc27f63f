// Number <-> text conversions of the attribute values, fixed to the C
// conventions ("." as decimal point) whatever locale the process runs in.
// The reading rules are those of the C library's strtod/strtoll: leading
// white space skipped, an optional sign, then the longest number; anything
// after it is ignored. Pure functions; any thread.
#pragma once

#include <string>

enum class KLNumberParse { ok, invalid, outOfRange };

// Reads a double from the start of text.
KLNumberParse parseDoubleText(const std::string& text, double& value);

// Reads a signed 64-bit base-10 integer from the start of text.
KLNumberParse parseIntegerText(const std::string& text, long long& value);

// The standard stream form of a double: six significant digits, fixed or
// exponent form as the general format picks ("2.5", "1.23457e+06", "inf").
std::string doubleText(double value);
