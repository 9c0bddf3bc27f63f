// Locale-independent number conversions for attribute values. Any thread.
#include "document/KLNumberText.h"

#include <charconv>
#include <locale>
#include <sstream>
#include <system_error>

namespace {

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips the leading white space and one sign, as strtod/strtoll do; from_chars
// itself accepts neither the blanks nor a "+".
const char* skipToDigits(const char* first, const char* last, bool& negative)
{
    while (first != last && isCSpace(*first))
        ++first;
    negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    return first;
}

KLNumberParse resultOf(std::errc ec)
{
    if (ec == std::errc())
        return KLNumberParse::ok;
    return ec == std::errc::result_out_of_range ? KLNumberParse::outOfRange : KLNumberParse::invalid;
}

} // namespace

KLNumberParse parseDoubleText(const std::string& text, double& value)
{
    const char* last = text.data() + text.size();
    bool negative = false;
    const char* first = skipToDigits(text.data(), last, negative);
    if (first == last || *first == '+' || *first == '-')
        return KLNumberParse::invalid;

    double parsed = 0;
    std::from_chars_result result{first, std::errc::invalid_argument};
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
        result = std::from_chars(first + 2, last, parsed, std::chars_format::hex);
    // A "0x" without hex digits after it reads as the number 0, like strtod.
    if (result.ec == std::errc::invalid_argument)
        result = std::from_chars(first, last, parsed, std::chars_format::general);
    const KLNumberParse outcome = resultOf(result.ec);
    if (outcome == KLNumberParse::ok)
        value = negative ? -parsed : parsed;
    return outcome;
}

KLNumberParse parseIntegerText(const std::string& text, long long& value)
{
    const char* last = text.data() + text.size();
    bool negative = false;
    const char* first = skipToDigits(text.data(), last, negative);
    if (first == last || *first < '0' || *first > '9')
        return KLNumberParse::invalid;

    // Read the magnitude unsigned so that the most negative value fits.
    unsigned long long magnitude = 0;
    const auto result = std::from_chars(first, last, magnitude, 10);
    const KLNumberParse outcome = resultOf(result.ec);
    if (outcome != KLNumberParse::ok)
        return outcome;
    constexpr unsigned long long maxPositive = 9223372036854775807ULL;
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return KLNumberParse::outOfRange;
    value = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return KLNumberParse::ok;
}

std::string doubleText(double value)
{
    // A stream of our own: the caller's stream may carry another precision,
    // other flags or a locale with a decimal comma.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}
