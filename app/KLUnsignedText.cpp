// toUnsigned32: strtoul-shaped conversion limited to 32 bits.
#include "app/KLUnsignedText.h"

#include <cctype>
#include <stdexcept>

std::uint32_t toUnsigned32(const std::string& text, bool allowMinus)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        if (negative && !allowMinus)
            throw std::invalid_argument("toUnsigned32");
        ++pos;
    }
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
        throw std::invalid_argument("toUnsigned32");
    // A 64-bit sum checked after each digit: the first digit that takes it past 4294967295 raises
    // before it could wrap, so "4294967296" raises at its last digit.
    std::uint64_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFull)
            throw std::out_of_range("toUnsigned32");
        ++pos;
    }
    std::uint32_t result = static_cast<std::uint32_t>(value);
    // Negation is modulo 2^32: "-1" gives 0u - 1 = 4294967295 and "-0" gives 0; characters after
    // the digits are never looked at.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}
