// The CSS nodes: declaration parsing, the written forms of rules, media
// queries and comment wrappers, and the children each refuses (the refused
// child stays linked; run under ASan).
#include "document/KLCSSHTMLComment.h"
#include "document/KLCSSMediaQuery.h"
#include "document/KLCSSProperty.h"
#include "document/KLCSSRule.h"
#include "document/KLXMLGenericText.h"
#include "document/KLXMLGenericWhitespace.h"

#include "core/KLException.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Each case gives the raw declaration, whether it is handed over as a bare name, and the name,
// value and written form expected back.
TEST(KLCSSProperty, ParsesDeclarationsIntoNameAndValue)
{
    struct Case {
        const char* text;
        // Named input is only a name: from " color;\n" the blanks and the ';' are dropped and the
        // value stays empty until setValue.
        bool named;
        const char* name;
        const char* value;
        // An empty form means a property without a value writes nothing at all.
        const char* form;
    };
    // The text is split at the first ':' only, so "font:a:b" keeps "a:b" as its value; blanks and
    // a trailing ';' are trimmed, and ":v" gives an empty name without any error.
    const std::vector<Case> cases = {
        {"width : 10px ;", false, "width", "10px", "width: 10px;"},
        {"color:red", false, "color", "red", "color: red;"},
        {"font:a:b", false, "font", "a:b", "font: a:b;"},
        {"margin:0 1px 2px", false, "margin", "0 1px 2px", "margin: 0 1px 2px;"},
        {"\tx :\n1;\r", false, "\tx", "1", "\tx: 1;"}, // only blanks leave the name
        {":v", false, "", "v", ": v;"},
        {"color:", false, "color", "", ""},
        {" color;\n", true, "color", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KLCSSProperty p(c.text, c.named);
        EXPECT_EQ(p.propertyName(), c.name);
        // Only whether a value exists is checked here; the value text itself shows up in the
        // written form.
        EXPECT_EQ(p.hasNoValue(), std::string(c.value).empty());
        EXPECT_EQ(writtenNode(p), c.form);
    }
    // A named property given its value afterwards writes just like a parsed one.
    KLCSSProperty named("color", true);
    named.setValue("red");
    EXPECT_EQ(writtenNode(named), "color: red;");

    // An empty name is refused on the named path, while the parsed ":v" above is let through.
    try {
        KLCSSProperty("", true);
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "CSS property must have a name");
    }
    // Without a ':' an unnamed declaration cannot be split, so the constructor throws.
    try {
        KLCSSProperty("nocolon", false);
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "CSS property not well formed (missing ':').");
    }
}

TEST(KLCSSProperty, SheetNodesWriteWithoutAddedWhitespace)
{
    // Each appendChild hands its raw pointer to the tree, so nothing below is deleted by hand.
    KLCSSHTMLComment wrapper;
    auto* media = new KLCSSMediaQuery("@media print");
    wrapper.appendChild(new KLXMLGenericText("\n"));
    wrapper.appendChild(media);
    auto* rule = new KLCSSRule("p");
    media->appendChild(rule);
    rule->appendChild(new KLCSSProperty("color:red", false));
    rule->appendChild(new KLCSSProperty("margin", true)); // no value: not written
    rule->appendChild(new KLXMLGenericText(" "));
    // The selector is followed directly by '{', with no blank or line feed added; the valueless
    // margin leaves no trace, so only "color: red;" and the " " text node come before '}'.
    EXPECT_EQ(writtenNode(*rule), "p{color: red; }");
    // The wrapper writes "<!--", its children and "-->"; the line feed comes from its text child,
    // not from the wrapper.
    EXPECT_EQ(writtenNode(wrapper), "<!--\n@media print{p{color: red; }}-->");
    EXPECT_EQ(rule->kind(), 0);
}

TEST(KLCSSProperty, RuleSwitchesTheContentDtdAndRestoresTheOuterOne)
{
    KLCSSRule rule("p");
    // From the outer "css" the rule switches its content to "cssRule", and an empty name gives
    // back "css".
    EXPECT_EQ(rule.contentDtd("css"), "cssRule");
    EXPECT_EQ(rule.contentDtd(""), "css");
}

TEST(KLCSSProperty, RefusedChildrenStayLinked)
{
    // Each case tries to link one freshly allocated child to one parent and names the message the
    // refusal must carry.
    struct Case {
        const char* what;
        KLXMLComplexElement* parent;
        KLXMLComplexElement* child;
        const char* message;
    };
    KLCSSProperty property("a:b", false);
    KLCSSMediaQuery media("@media x");
    KLCSSRule rule("p");
    KLCSSHTMLComment wrapper;
    const std::vector<Case> cases = {
        {"property takes nothing", &property, new KLXMLGenericText("t"), "no childs possible"},
        {"media query refuses a property", &media, new KLCSSProperty("c:d", false), "must be an CSS element"},
        {"media query refuses whitespace", &media, new KLXMLGenericWhitespace(" "), "must be an CSS element"},
        {"rule refuses whitespace", &rule, new KLXMLGenericWhitespace(" "), "must be an CSS element"},
        {"rule refuses a rule", &rule, new KLCSSRule("q"), "must be an CSS element"},
        {"wrapper refuses a property", &wrapper, new KLCSSProperty("c:d", false), "child must be text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The child is still linked after appendChild throws, as the parent check below
            // requires.
            c.parent->appendChild(c.child);
            ADD_FAILURE();
        } catch (const KLException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(c.child->parent(), c.parent); // owned by the tree; ASan sees it freed once
    }
    // A wrapper that refuses a property still accepts a rule and a media query.
    KLCSSHTMLComment accepting;
    EXPECT_NO_THROW(accepting.appendChild(new KLCSSRule("p")));
    EXPECT_NO_THROW(accepting.appendChild(new KLCSSMediaQuery("@media y")));
}
