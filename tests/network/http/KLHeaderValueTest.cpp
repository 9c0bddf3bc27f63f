// Reading token lists and media type parameters out of header values.
#include "network/http/KLHeaderValue.h"

#include <gtest/gtest.h>

// A name must match whole ("xboundary" misses "boundary"). A quoted value is unescaped: "q\"x"
// gives q"x. A quote that is never closed yields the text up to the end.
TEST(KLHeaderValue, ParametersAreFoundQuotedOrNotAndWithoutCase)
{
    struct Case {
        const char* value;
        const char* name;
        // nullopt means the parameter is absent; an empty string means it is present with nothing
        // after "=".
        std::optional<std::string> expected;
    } cases[] = {
        {"multipart/form-data; boundary=abc", "boundary", "abc"},
        {"multipart/form-data;boundary=abc", "boundary", "abc"},
        {"multipart/form-data; BOUNDARY=\"a b;c\"", "boundary", "a b;c"},
        {"multipart/form-data; charset=x; boundary=\"q\\\"x\" ; y=1", "boundary", "q\"x"},
        {"multipart/form-data; boundary=", "boundary", ""},
        {"multipart/form-data", "boundary", std::nullopt},
        {"multipart/form-data; xboundary=1", "boundary", std::nullopt},
        {"form-data; name=\"f\"; filename=\"t.txt\"", "name", "f"},
        {"form-data; filename=\"t.txt\"", "name", std::nullopt},
        {"form-data; name=\"never closed", "name", "never closed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KLHeaderValue::parameter(c.value, c.name), c.expected) << c.value;
}

TEST(KLHeaderValue, TokensAndMediaTypesIgnoreCaseAndBlanks)
{
    // Empty entries between ",," are dropped, and each token is trimmed and lower-cased.
    EXPECT_EQ(KLHeaderValue::tokens(" Keep-Alive ,, CLOSE\t"), (std::vector<std::string>{"keep-alive", "close"}));
    // Only the part before ";" is kept, trimmed and lower-cased.
    EXPECT_EQ(KLHeaderValue::mediaType(" Multipart/Form-Data ; boundary=x"), "multipart/form-data");
    EXPECT_TRUE(KLHeaderValue::isToken("Content-Length"));
    EXPECT_FALSE(KLHeaderValue::isToken("Content Length"));
    EXPECT_FALSE(KLHeaderValue::isToken(""));
}

TEST(KLHeaderValue, CaseIsIgnoredForLettersOnly)
{
    // Only A-Z meet their lower-case twins: "@" and "`", "[" and "{" differ
    // by the same bit as a letter's cases and still differ.
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"HOST", "host", true},
        {"", "", true},
        {"host", "hosts", false},
        {"hos", "host", false},
        {"@", "`", false},
        {"[x]", "{x}", false},
        {"a-b", "a_b", false},
    };
    // Each pair is checked in both orders, so the comparison must give the same answer either way.
    for (const auto& c : cases) {
        EXPECT_EQ(KLHeaderValue::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(KLHeaderValue::equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(KLHeaderValue, BlanksAndTabsAreTrimmedAndNothingElse)
{
    struct Case {
        std::string_view text;
        std::string_view leading; // trimLeadingBlanks
        std::string_view both;    // trimBlanks
    } cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"a", "a", "a"},
        {" \ta b\t ", "a b\t ", "a b"},
        {"\r a \n", "\r a \n", "\r a \n"},
        {":\t x", ":\t x", ":\t x"},
        {"\t\tx", "x", "x"},
    };
    // Carriage return and line feed are not blanks: "\r a \n" comes back unchanged from both
    // trims.
    for (const auto& c : cases) {
        EXPECT_EQ(KLHeaderValue::trimLeadingBlanks(c.text), c.leading) << '"' << c.text << '"';
        EXPECT_EQ(KLHeaderValue::trimBlanks(c.text), c.both) << '"' << c.text << '"';
    }
    // A token character table, not a lookup that a NUL or a high byte can
    // pass.
    EXPECT_FALSE(KLHeaderValue::isTokenChar('\0'));
    // A byte above 127, passed as a number, must be refused like NUL.
    EXPECT_FALSE(KLHeaderValue::isTokenChar(0xE9));
    EXPECT_FALSE(KLHeaderValue::isTokenChar(':'));
    EXPECT_TRUE(KLHeaderValue::isTokenChar('~'));
    EXPECT_TRUE(KLHeaderValue::isTokenChar('Z'));
}
