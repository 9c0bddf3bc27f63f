// Reading the structure of header values: token lists ("keep-alive, close"),
// media types with parameters ("multipart/form-data; boundary=x"), and the
// character classes of header names. Pure functions on texts; any thread.
#pragma once

#include "core/KLTextUtilities.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One flag per byte value: set for ASCII letters, digits and the extra
// characters (a character class tested with one load per byte).
constexpr std::array<bool, 256> klAlphanumericsAnd(std::string_view extra)
{
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    for (unsigned char c : extra)
        table[c] = true;
    return table;
}

class KLHeaderValue {
public:
    // A character that may stand in a header name or a method. Inline: the
    // reader asks it for every byte of every field name.
    static bool isTokenChar(unsigned char c) { return tokenCharacters[c]; }
    static bool isToken(std::string_view text);
    // ASCII case mapping, independent of the locale.
    static std::string lowerCase(std::string_view text);
    static void lowerCaseInPlace(std::string& text);
    static constexpr char lowerCaseOf(char c) { return asciiLowerCase(c); }
    static std::string upperCase(std::string_view text);
    static bool equalsIgnoringCase(std::string_view a, std::string_view b);
    // A blank or a tab.
    static bool isBlank(char c) { return c == ' ' || c == '\t'; }
    // Text without leading blanks and tabs. Inline, as isTokenChar: the
    // reader trims every field value. A loop: the library's search for a set
    // of bytes scans the set for every byte of the text.
    static std::string_view trimLeadingBlanks(std::string_view text)
    {
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
        return text;
    }
    // Text without leading and trailing blanks and tabs.
    static std::string_view trimBlanks(std::string_view text)
    {
        text = trimLeadingBlanks(text);
        while (!text.empty() && isBlank(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // The comma-separated items of a value, trimmed and lower-cased; empty
    // items are left out.
    static std::vector<std::string> tokens(std::string_view value);
    // Calls visit with each item tokens would give, trimmed but in the case
    // it was sent: read in place, without a list or copies.
    template <typename Visit>
    static void forEachToken(std::string_view value, Visit&& visit)
    {
        while (!value.empty()) {
            const auto comma = value.find(',');
            const std::string_view item = trimBlanks(value.substr(0, comma));
            if (!item.empty())
                visit(item);
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    // The lower-cased media type of a content type: the text before its
    // first ";", trimmed.
    static std::string mediaType(std::string_view value);
    // The value of the named parameter after the first ";" of a value (name
    // compared without case), unquoted when it was sent quoted; nothing when
    // the parameter is absent.
    static std::optional<std::string> parameter(std::string_view value, std::string_view name);

private:
    // The token characters, one flag per byte value.
    static constexpr std::array<bool, 256> tokenCharacters = klAlphanumericsAnd("!#$%&'*+-.^_`|~");
};
