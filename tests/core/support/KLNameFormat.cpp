/*
 * Accepts the text only when it is the prefix followed by exactly eighteen decimal digits, the
 * first of them 0.
 */
#include "KLNameFormat.h"

#include <algorithm>

bool isTimeStampedName(const std::string& text, const std::string& prefix)
{
    if (text.size() != prefix.size() + 18 || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string digits = text.substr(prefix.size());
    return digits[0] == '0' && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}
