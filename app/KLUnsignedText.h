// toUnsigned32: reads a number from a text the way the C library's unsigned
// conversion of a 32-bit system does (leading white space skipped, optional
// sign, digits up to the first non-digit, the rest ignored). Used for the
// ports of the configuration file and the counts of the command compiler.
// Pure function, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

// Raises std::invalid_argument when no digit follows the white space and the
// sign, and std::out_of_range when the number does not fit in 32 bits. A
// leading "-" negates in unsigned arithmetic, as the C library does
// ("-1" gives 4294967295); callers that must refuse it pass allowMinus false,
// which makes a "-" an invalid argument.
std::uint32_t toUnsigned32(const std::string& text, bool allowMinus = true);
