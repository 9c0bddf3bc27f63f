// Header value structure, by the rules of HTTP/1.1 field values.
#include "network/http/KLHeaderValue.h"

bool KLHeaderValue::isToken(std::string_view text)
{
    // An empty text is not a token; otherwise every byte must be in tokenCharacters.
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

std::string KLHeaderValue::lowerCase(std::string_view text)
{
    std::string out(text);
    lowerCaseInPlace(out);
    return out;
}

void KLHeaderValue::lowerCaseInPlace(std::string& text)
{
    // One table load per byte, without a branch: every field name of every
    // message goes through here.
    static constexpr std::array<char, 256> lower = [] {
        // Filled at compile time from lowerCaseOf for all 256 byte values.
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[c] = lowerCaseOf(static_cast<char>(c));
        return table;
    }();
    for (char& c : text)
        c = lower[static_cast<unsigned char>(c)];
}

std::string KLHeaderValue::upperCase(std::string_view text)
{
    std::string out(text);
    // Only a to z change; every other byte, including non-ASCII ones, is kept.
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool KLHeaderValue::equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Compared byte by byte, without lower-cased copies: the reader asks it
    // for every field line.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerCaseOf(a[i]) != lowerCaseOf(b[i]))
            return false;
    return true;
}

std::vector<std::string> KLHeaderValue::tokens(std::string_view value)
{
    std::vector<std::string> items;
    // forEachToken trims the items and skips empty ones, and here they are lower-cased:
    // "Keep-Alive, ,close" gives "keep-alive" and "close".
    forEachToken(value, [&items](std::string_view item) { items.push_back(lowerCase(item)); });
    return items;
}

std::string KLHeaderValue::mediaType(std::string_view value)
{
    // Without a ';', find gives npos and substr keeps the whole value: " Text/HTML ; charset=x"
    // gives "text/html".
    return lowerCase(trimBlanks(value.substr(0, value.find(';'))));
}

std::optional<std::string> KLHeaderValue::parameter(std::string_view value, std::string_view name)
{
    auto semicolon = value.find(';');
    if (semicolon == std::string_view::npos)
        return std::nullopt;
    std::size_t pos = semicolon + 1;
    // One parameter per pass: name "=" (token | quoted-string), up to ";".
    while (pos < value.size()) {
        // Blanks and repeated ';' are skipped, so empty parameters cost nothing.
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' || value[pos] == ';'))
            ++pos;
        std::size_t nameStart = pos;
        while (pos < value.size() && value[pos] != '=' && value[pos] != ';')
            ++pos;
        auto paramName = trimBlanks(value.substr(nameStart, pos - nameStart));
        std::string paramValue;
        // A parameter without '=' is passed over and can never match.
        bool hasValue = pos < value.size() && value[pos] == '=';
        if (hasValue) {
            ++pos;
            while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
                ++pos;
            if (pos < value.size() && value[pos] == '"') {
                ++pos;
                while (pos < value.size() && value[pos] != '"') {
                    // A backslash makes the next byte literal: "a\"b" yields a"b. A quote that is
                    // never closed reads to the end of the value.
                    if (value[pos] == '\\' && pos + 1 < value.size())
                        ++pos;
                    paramValue += value[pos++];
                }
                // Skip the closing quote and whatever stands before the next ";".
                while (pos < value.size() && value[pos] != ';')
                    ++pos;
            } else {
                std::size_t valueStart = pos;
                while (pos < value.size() && value[pos] != ';')
                    ++pos;
                paramValue = std::string(trimBlanks(value.substr(valueStart, pos - valueStart)));
            }
        }
        // The first parameter with a matching name wins, and later duplicates are ignored.
        if (hasValue && equalsIgnoringCase(paramName, name))
            return paramValue;
    }
    return std::nullopt;
}
