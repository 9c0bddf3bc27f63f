// The attribute kinds: what each reports, writes and takes from text.
#include "document/KLXMLBoolKLAttribute.h"
#include "document/KLXMLComplexAttribute2.h"
#include "document/KLXMLComplexAttributeProxy2.h"
#include "document/KLXMLDoubleKLAttribute.h"
#include "document/KLXMLGenericAttribute.h"
#include "document/KLXMLStringKLAttribute.h"

#include "core/KLException.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <locale>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

TEST(KLXMLComplexAttribute2, BoolFromText)
{
    // Text starting with a nonzero integer counts as true, with leading blanks allowed and
    // trailing text ignored, and so does true in any case. Everything else is false: yes,
    // blank-led true, 0x1 (which reads as 0) and a number too large to read.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1", true},    {"7", true},      {"-3", true},   {"2abc", true},   {"+1", true},
        {"true", true}, {"TRUE", true},   {"True", true}, {"0", false},     {"yes", false},
        {"", false},    {" true", false}, {"0x1", false}, {"FALSE", false}, {"99999999999999999999", false},
        {" 5", true},
    };
    for (auto [text, expected] : cases) {
        KLXMLBoolKLAttribute a;
        a.set(std::string(text));
        // Every text marks it set, including those that read as false.
        EXPECT_TRUE(a.isSet());
        EXPECT_EQ(writtenAttribute(a), expected ? "1" : "0") << '"' << text << '"';
    }
    KLXMLBoolKLAttribute fromC;
    fromC.set("");
    EXPECT_TRUE(fromC.isSet());
    EXPECT_EQ(writtenAttribute(fromC), "0");
    // Only a null C text makes it unset, and an unset attribute writes nothing.
    fromC.set(static_cast<const char*>(nullptr));
    EXPECT_FALSE(fromC.isSet());
    EXPECT_EQ(writtenAttribute(fromC), "");
    fromC.setValue(true);
    EXPECT_EQ(writtenAttribute(fromC), "1");
}

TEST(KLXMLComplexAttribute2, DoubleConversionAndForm)
{
    KLXMLDoubleKLAttribute a;
    EXPECT_FALSE(a.isSet());
    EXPECT_EQ(writtenAttribute(a), "");

    // Values are written with six significant digits and no trailing zeros, so 1234567 becomes
    // 1.23457e+06. Trailing text after the number is ignored (+4e2px gives 400), and a hex prefix
    // is read (0x10 gives 16).
    const std::vector<std::pair<const char*, const char*>> good = {
        {"2.50", "2.5"}, {"1234567", "1.23457e+06"}, {" -0", "-0"}, {"+4e2px", "400"}, {"inf", "inf"}, {"0x10", "16"},
        {"0.1", "0.1"},
    };
    for (auto [text, form] : good) {
        a.set(std::string(text));
        EXPECT_EQ(writtenAttribute(a), form) << text;
    }

    KLXMLDoubleKLAttribute strict;
    // The std::string setter throws on any text with no number at its start, blank-only text
    // included.
    for (const char* bad : {"abc", "", "+-1", " "}) {
        try {
            strict.set(std::string(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const KLException& e) {
            EXPECT_STREQ(e.what(), "invalid stod argument");
        }
    }
    EXPECT_FALSE(strict.isSet()); // a failed conversion does not mark it set
    strict.set(std::string("3"));
    try {
        // Out of range throws as well, and the earlier value 3 is kept, as the write below shows.
        strict.set(std::string("1e999"));
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "stod argument out of range");
    }
    EXPECT_EQ(writtenAttribute(strict), "3");

    KLXMLDoubleKLAttribute lenient;
    // The C-text setter does not throw: unreadable text becomes 0 and still marks it set.
    lenient.set("abc");
    EXPECT_TRUE(lenient.isSet());
    EXPECT_EQ(writtenAttribute(lenient), "0");
    lenient.set(static_cast<const char*>(nullptr));
    EXPECT_FALSE(lenient.isSet());
}

namespace {
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};
} // namespace

TEST(KLXMLComplexAttribute2, NumbersIgnoreTheLocaleAndTheCallersStream)
{
    // Both the process-wide C++ locale and the caller's stream use a decimal
    // comma and another precision; the attribute keeps the C form.
    const std::locale comma(std::locale::classic(), new DecimalComma);
    // std::locale::global returns the old locale, which is restored before the check so later
    // tests run under it again.
    const std::locale previous = std::locale::global(comma);
    KLXMLDoubleKLAttribute a;
    a.set(std::string("2.50"));
    std::ostringstream out;
    out.imbue(comma);
    // With the stream's fixed precision 2 and comma, this would print 2,50; the expected 2.5 shows
    // the attribute ignores both the stream's flags and its locale.
    out << std::fixed << std::setprecision(2);
    a.write(out);
    std::locale::global(previous);
    EXPECT_EQ(out.str(), "2.5");
}

TEST(KLXMLComplexAttribute2, StringAndGenericSetRules)
{
    KLXMLStringKLAttribute s;
    EXPECT_FALSE(s.isSet());
    // An empty text still marks a string attribute set; only null unsets it.
    s.set("");
    EXPECT_TRUE(s.isSet());
    EXPECT_EQ(writtenAttribute(s), "");
    s.set(std::string("v"));
    EXPECT_EQ(s.value(), "v");
    s.set(static_cast<const char*>(nullptr));
    EXPECT_FALSE(s.isSet());
    // Unsetting also clears the value.
    EXPECT_EQ(s.value(), "");

    KLXMLGenericAttribute g("x");
    EXPECT_TRUE(g.isSet());
    // The generic attribute stays set after null, which only empties its text.
    g.set(static_cast<const char*>(nullptr));
    EXPECT_TRUE(g.isSet());
    EXPECT_EQ(writtenAttribute(g), "");
    g.set(std::string("y"));
    EXPECT_EQ(writtenAttribute(g), "y");

    // The base kind reports set from construction, ignores any text, returns an empty string from
    // set and writes nothing.
    KLXMLComplexAttribute2 base;
    EXPECT_TRUE(base.isSet());
    EXPECT_EQ(base.set(std::string("ignored")), "");
    EXPECT_EQ(writtenAttribute(base), "");
}

TEST(KLXMLComplexAttribute2, ProxyMirrorsItsTargetAndLeavesItAlive)
{
    KLXMLStringKLAttribute target;
    {
        // The proxy refers to target, and every read and write goes through to it. Destroying the
        // proxy at the end of the block leaves target usable.
        auto proxy = std::make_unique<KLXMLComplexAttributeProxy2>(target);
        EXPECT_FALSE(proxy->isSet());
        proxy->set("p");
        EXPECT_TRUE(target.isSet());
        EXPECT_EQ(writtenAttribute(*proxy), "p");
        proxy->set(std::string("q"));
        EXPECT_EQ(target.value(), "q");
    }
    target.set(std::string("after"));
    EXPECT_EQ(writtenAttribute(target), "after");
}
