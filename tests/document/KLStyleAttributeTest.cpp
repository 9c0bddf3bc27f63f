// The style attribute: texts added one after another, what it then holds
// and writes, and the texts it refuses.
#include "document/KLStyleAttribute.h"

#include "core/KLException.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Each case runs its texts through one fresh attribute, so later texts add to or override what
// earlier ones left.
TEST(KLStyleAttribute, TextsAddDeclarations)
{
    struct Case {
        std::vector<const char*> texts;
        const char* error; // message of the last text's exception, or nullptr
        bool set;
        const char* form;
    };
    // A repeated name keeps only the last value, and a bad declaration throws yet keeps the
    // declarations read before it: x: 1 stays, y is never reached. Texts holding only separators,
    // or nothing, leave it unset.
    const std::vector<Case> cases = {
        {{"color:red", "margin:0"}, nullptr, true, "color: red;margin: 0;"},
        {{"color:red", "color:blue"}, nullptr, true, "color: blue;"},
        {{"color: red; margin : 0"}, nullptr, true, "color: red;margin: 0;"},
        {{";; ; ;"}, nullptr, false, ""},
        {{""}, nullptr, false, ""},
        {{"x:1;bad;y:2"}, "style syntax wrong at: >x:1;bad;y:2< ", true, "x: 1;"},
        {{"color:"}, "style syntax wrong at: >color:< ", false, ""},
        {{"a:b:c"}, "style syntax wrong at: >a:b:c< ", false, ""},
        {{"background: url(x)"}, nullptr, true, "background: url(x);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.back());
        KLStyleAttribute style;
        std::string error;
        for (const char* text : c.texts) {
            try {
                style.set(std::string(text));
            } catch (const KLException& e) {
                // A later exception overwrites an earlier message, so only the last one is
                // compared.
                error = e.what();
            }
        }
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_EQ(style.isSet(), c.set);
        EXPECT_EQ(writtenAttribute(style), c.form);
    }
}

TEST(KLStyleAttribute, CTextAndNamedProperties)
{
    KLStyleAttribute style;
    style.set(static_cast<const char*>(nullptr));
    style.set("");
    EXPECT_FALSE(style.isSet());

    // property() creates the named entry on first use and hands back the same pointer after that,
    // as the next checks show.
    KLCSSProperty* width = style.property("width");
    EXPECT_TRUE(style.isSet()); // set, yet nothing to write
    EXPECT_EQ(writtenAttribute(style), "");
    width->setValue("3px");
    EXPECT_EQ(style.property("width"), width);
    style.parse("color:red");
    // color is written before width although width was added first, so the written order does not
    // follow insertion.
    EXPECT_EQ(writtenAttribute(style), "color: red;width: 3px;");

    try {
        style.property("");
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "CSS property must have a name");
    }
}
