// A message's header fields: arrival order, repeated fields, lookups by any
// case and the start line's words.
#include "network/http/KLHeaderFields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

namespace {

// Fields f0, f1, ... with values long enough to live outside a string's own
// storage, so that a copy that shares or loses one shows.
KLHeaderFields numberedFields(std::size_t count)
{
    KLHeaderFields fields;
    for (std::size_t i = 0; i < count; ++i)
        fields.add("F" + std::to_string(i), "value number " + std::to_string(i) + " beyond a short string");
    return fields;
}

std::vector<std::string> listed(const KLHeaderFields& fields)
{
    std::vector<std::string> lines;
    for (const auto& field : fields)
        lines.push_back(field.name + ": " + field.value);
    return lines;
}

} // namespace

TEST(KLHeaderFields, CopiesAndMovesKeepEveryFieldWhetherFewOrMany)
{
    // The first fields are kept in the object itself and the rest in a list:
    // counts on both sides of that room, and targets of either kind.
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 40u}) {
        for (std::size_t targetCount : {0u, 2u, 9u}) {
            SCOPED_TRACE(std::to_string(count) + " fields over " + std::to_string(targetCount));
            const KLHeaderFields original = numberedFields(count);
            const std::vector<std::string> expected = listed(original);
            ASSERT_EQ(expected.size(), count);
            if (count > 0) {
                EXPECT_EQ(expected.back(), "f" + std::to_string(count - 1) + ": value number " +
                                               std::to_string(count - 1) + " beyond a short string");
                ASSERT_NE(original.find("F0"), nullptr);
                EXPECT_EQ(*original.find("f0"), "value number 0 beyond a short string");
            }

            KLHeaderFields copied(original);
            EXPECT_EQ(listed(copied), expected);
            EXPECT_EQ(copied, original);

            KLHeaderFields moveSource(original);
            KLHeaderFields moved(std::move(moveSource));
            EXPECT_EQ(listed(moved), expected);

            KLHeaderFields copyTarget = numberedFields(targetCount);
            copyTarget = original;
            EXPECT_EQ(listed(copyTarget), expected);

            KLHeaderFields moveTarget = numberedFields(targetCount);
            moveTarget = std::move(moved);
            EXPECT_EQ(listed(moveTarget), expected);

            // A copy grows on its own, past the room, without touching the
            // original.
            copied.add("Late", "added after the copy");
            EXPECT_EQ(copied.size(), count + 1);
            EXPECT_EQ(listed(original), expected);
            ASSERT_NE(copied.find("late"), nullptr);
            EXPECT_EQ(*copied.find("late"), "added after the copy");
        }
    }
}
