// A message's header fields: arrival order, repeated fields, lookups by any
// case and the start line's words.
#include "network/http/KLHeaderFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

KLHeaderFields sampleFields()
{
    KLHeaderFields fields;
    fields.add("host", "h");
    fields.add("set-cookie", "a=1");
    fields.add("accept", "*/*");
    fields.add("set-cookie", "b=2");
    // Added as a message writes them: the name is lower-cased once, where
    // it is kept.
    fields.add("X-Long-Field-Name-Beyond-SSO", "v");
    return fields;
}

} // namespace

TEST(KLHeaderFields, LookupsTakeAnyCaseAndGiveTheFirstValue)
{
    const KLHeaderFields fields = sampleFields();
    const struct {
        const char* name;
        const char* first; // null: absent
    } cases[] = {
        {"host", "h"},    {"HOST", "h"},      {"Set-Cookie", "a=1"}, {"X-Long-Field-Name-Beyond-SSO", "v"},
        {"hos", nullptr}, {"hostx", nullptr}, {"", nullptr},         {"cookie", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string* value = fields.find(c.name);
        if (c.first == nullptr) {
            EXPECT_EQ(value, nullptr);
            EXPECT_FALSE(fields.contains(c.name));
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, c.first);
        }
    }
    EXPECT_EQ(KLHeaderFields().find("host"), nullptr);
}

TEST(KLHeaderFields, RepeatedFieldsKeepTheirArrivalOrder)
{
    const KLHeaderFields fields = sampleFields();
    std::vector<std::string> cookies;
    fields.forEachValue("SET-COOKIE", [&](const std::string& value) { cookies.push_back(value); });
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

    std::vector<std::string> order;
    for (const auto& field : fields)
        order.push_back(field.name + ": " + field.value);
    EXPECT_EQ(order, (std::vector<std::string>{"host: h", "set-cookie: a=1", "accept: */*", "set-cookie: b=2",
                                               "x-long-field-name-beyond-sso: v"}));
    EXPECT_EQ(fields.size(), 5u);
}

TEST(KLHeaderFields, StartLineKeepsItsNonEmptyWords)
{
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> kept;
    } cases[] = {
        {{"GET", "/a", "HTTP/1.1"}, {"GET", "/a", "HTTP/1.1"}},
        {{"GET", "/a", ""}, {"GET", "/a"}},
        {{"GARBAGE", "", ""}, {"GARBAGE"}},
        {{"", "", ""}, {}},
    };
    for (const auto& c : cases) {
        std::string words[3] = {c.words[0], c.words[1], c.words[2]};
        KLHeaderFields fields;
        fields.setStartLine(words);
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < fields.startWordCount(); ++i)
            kept.push_back(fields.startWord(i));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(fields.startWord(fields.startWordCount()), "");
        EXPECT_TRUE(fields.empty()) << "the start line is no field";
    }
}
