// Reading token lists and media type parameters out of header values.
#include "network/http/KLHeaderValue.h"

#include <gtest/gtest.h>

TEST(KLHeaderValue, ParametersAreFoundQuotedOrNotAndWithoutCase)
{
    struct Case {
        const char* value;
        const char* name;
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
    EXPECT_EQ(KLHeaderValue::tokens(" Keep-Alive ,, CLOSE\t"), (std::vector<std::string>{"keep-alive", "close"}));
    EXPECT_EQ(KLHeaderValue::mediaType(" Multipart/Form-Data ; boundary=x"), "multipart/form-data");
    EXPECT_TRUE(KLHeaderValue::isToken("Content-Length"));
    EXPECT_FALSE(KLHeaderValue::isToken("Content Length"));
    EXPECT_FALSE(KLHeaderValue::isToken(""));
}
