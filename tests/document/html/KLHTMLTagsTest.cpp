// The HTML tag classes: every one of the 115 exists, is made under its name
// with the factory's values and is written and destroyed cleanly (ASan
// checks the member/proxy lifetimes and the virtual base); the classes with
// own attributes write exactly what their constructors set.
#include "document/html/KLHTMLTags.h"

#include "core/KLException.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Pairs a tag name with a capture-free lambda that allocates that tag's class.
struct TagMaker {
    std::string tag;
    std::function<KLXMLComplexElement*()> make;
};

std::vector<TagMaker> everyTag()
{
    std::vector<TagMaker> makers;
// The list's second field is a parenthesised constructor argument list. Pasting it after the class
// name builds each tag, for example with the defaults the list supplies.
#define KL_TEST_TAG_MAKER(tag, arguments, ...) makers.push_back({#tag, [] { return new KLHTML_##tag##2 arguments; }});
    KL_HTML_TAGS(KL_TEST_TAG_MAKER)
#undef KL_TEST_TAG_MAKER
    return makers;
}

std::set<std::string> voidTags()
{
    std::set<std::string> tags;
#define KL_TEST_VOID_TAG(tag) tags.insert(#tag);
    KL_HTML_VOID_TAGS(KL_TEST_VOID_TAG)
#undef KL_TEST_VOID_TAG
    return tags;
}

} // namespace

TEST(KLHTMLTags, EveryTagClassIsMadeUnderItsNameAndWritesCleanly)
{
    const std::set<std::string> voids = voidTags();
    std::set<std::string> seen;
    for (const TagMaker& maker : everyTag()) {
        SCOPED_TRACE(maker.tag);
        // insert().second is false when the name is already present, which flags a tag listed
        // twice.
        EXPECT_TRUE(seen.insert(maker.tag).second) << "listed twice";
        std::unique_ptr<KLXMLComplexElement> element(maker.make());
        EXPECT_EQ(element->name(), maker.tag);
        EXPECT_EQ(element->kind(), 1);
        // Void tags also report false here: leafness is exposed through isLeaf, not isSelfClosing.
        EXPECT_FALSE(element->isSelfClosing());
        EXPECT_EQ(element->isLeaf(), voids.count(maker.tag) == 1);
        // Every tag class must derive from KLHTML_BaseElement2, which supplies id, class and
        // style. These three exist before any value is set.
        auto* html = dynamic_cast<KLHTML_BaseElement2*>(element.get());
        ASSERT_NE(html, nullptr);
        EXPECT_TRUE(html->hasAttribute("id") && html->hasAttribute("class") && html->hasAttribute("style"));
        html->setAttribute("id", "x");
        html->setAttribute("style", "color:red");
        const std::string markup = html->toHtml();
        // rfind with start position 0 can only match at index 0, so this is a starts-with test.
        // The space is there because the set id and style follow the name.
        EXPECT_EQ(markup.rfind("<" + maker.tag + " ", 0), 0u) << markup;
        EXPECT_NE(markup.find(" id=\"x\""), std::string::npos);
        // The style is rewritten on output: "color:red" comes back as "color: red;".
        EXPECT_NE(markup.find(" style=\"color: red;\""), std::string::npos);
    }
    EXPECT_EQ(seen.size(), 115u);
    EXPECT_EQ(voids.size(), 16u);
}

TEST(KLHTMLTags, ConstructorsSetExactlyTheirAttributes)
{
    struct Case {
        const char* what;
        std::function<KLXMLComplexElement*()> make;
        const char* markup;
    };
    // Attributes are written in name order (class, foo, href; height, src, width). Most empty
    // constructor arguments leave their attribute out. The a with an empty href, the select's name
    // and the option's value are still written when empty.
    const std::vector<Case> cases = {
        {"br", [] { return new KLHTML_br2(); }, "<br />"},
        {"empty div", [] { return new KLHTML_div2("", false); }, "<div></div>"},
        {"draggable div", [] { return new KLHTML_div2("main", true); },
         "<div id=\"main\" onmousedown=\"kerbo_start_drag(this);\"></div>"},
        {"a with empty href", [] { return new KLHTML_a2("", "x"); }, "<a href=\"\">x</a>"},
        {"a without arguments", [] { return new KLHTML_a2(); }, "<a></a>"},
        {"link", [] { return new KLHTML_link2("s.css"); },
         "<link href=\"s.css\" rel=\"stylesheet\" type=\"text/css\" />"},
        {"link without href", [] { return new KLHTML_link2(""); }, "<link rel=\"stylesheet\" type=\"text/css\" />"},
        {"option", [] { return new KLHTML_option2("", "", false); }, "<option value=\"\"></option>"},
        {"selected option", [] { return new KLHTML_option2("v", "Yes", true); },
         "<option selected=\"1\" value=\"v\">Yes</option>"},
        {"select", [] { return new KLHTML_select2("", ""); }, "<select name=\"\"></select>"},
        {"select with id", [] { return new KLHTML_select2("s", "n"); }, "<select id=\"s\" name=\"n\"></select>"},
        {"form", [] { return new KLHTML_form2("", "POST"); }, "<form method=\"POST\"></form>"},
        {"form with action", [] { return new KLHTML_form2("/go", ""); }, "<form action=\"/go\"></form>"},
        {"iframe", [] { return new KLHTML_iframe2("", "", "", ""); }, "<iframe></iframe>"},
        {"iframe filled", [] { return new KLHTML_iframe2("u", "1", "2", "t"); },
         "<iframe height=\"2\" src=\"u\" width=\"1\">t</iframe>"},
        {"img", [] { return new KLHTML_img2("i.png", "", "T"); }, "<img src=\"i.png\" title=\"T\" />"},
        {"label with for", [] { return new KLHTML_label2("n", ""); }, "<label for=\"n\"></label>"},
        {"label with text", [] { return new KLHTML_label2("", "Name"); }, "<label>Name</label>"},
        {"meta", [] { return new KLHTML_meta2("charset=\"utf-8\""); }, "<meta charset=\"utf-8\" />"},
        {"input", [] { return new KLHTML_input2(); }, "<input />"},
        {"progress", [] { return new KLHTML_progress2(); }, "<progress></progress>"},
        {"title", [] { return new KLHTML_title2("T"); }, "<title>T</title>"},
        {"style", [] { return new KLHTML_style2(); }, "<style type=\"text/css\"></style>"},
        {"script", [] { return new KLHTML_script2(); }, "<script type=\"text/javascript\">\n<!--\n\n//-->\n</script>"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KLXMLComplexElement> element(c.make());
        EXPECT_EQ(writtenNode(*element), c.markup) << c.what;
    }
    // An iframe made with empty text still holds one text child. A label with empty text holds
    // none.
    KLHTML_iframe2 iframe("", "", "", "");
    EXPECT_EQ(iframe.childCount(), 1u); // the empty text child is there
    KLHTML_label2 label("n", "");
    EXPECT_EQ(label.childCount(), 0u);
}

TEST(KLHTMLTags, VoidTagsAndTextNodesRefuseChildren)
{
    // img is a void tag, so appendChild throws a KLException that names the tag.
    KLHTML_img2 img("", "", "");
    auto child = std::make_unique<KLHTML_text2>("x");
    try {
        img.appendChild(child.get());
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "child elements not allowed for img");
    }
    KLHTML_text2 text("t");
    try {
        text.appendChild(child.get());
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "child elements not allowed for xmltext");
    }
    // Both refusals happen before linking, so the child keeps no parent and the unique_ptr alone
    // frees it.
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_TRUE(text.isTextNode());
    EXPECT_EQ(text.kind(), 0);
    // A text node writes only its text: the id set here does not appear in the output.
    text.setAttribute("id", "never written");
    text.appendText("+more");
    EXPECT_EQ(writtenNode(text), "t+more");
}

TEST(KLHTMLTags, AttributesSetByNameReachTheMembers)
{
    // Setting a name a member already holds ("href", "class") updates that member, as the class
    // accessor shows. An unknown name such as "foo" becomes an extra attribute, and all of them
    // are written in name order.
    KLHTML_a2 a("old", "x");
    a.setAttribute("href", "new");
    a.setAttribute("foo", "bar");
    a.setAttribute("class", "c");
    EXPECT_EQ(writtenNode(a), "<a class=\"c\" foo=\"bar\" href=\"new\">x</a>");
    EXPECT_EQ(a.classAttribute().value(), "c");

    KLHTML_progress2 progress;
    progress.setAttribute("value", "50");
    // The value "high" is refused for max with an exception, and no max attribute is left behind
    // in the output.
    EXPECT_THROW(progress.setAttribute("max", "high"), KLException);
    EXPECT_EQ(writtenNode(progress), "<progress value=\"50\"></progress>");

    KLHTML_div2 div("", false);
    // Changing a property through the style accessor changes what is written as the style
    // attribute.
    div.styleAttribute().property("color")->setValue("red");
    EXPECT_EQ(writtenNode(div), "<div style=\"color: red;\"></div>");
}

TEST(KLHTMLTags, IdClassAndStyleAreListedWhateverTheFirstAttributeOperation)
{
    // Each operation is the first one on a fresh element.
    const std::vector<std::pair<const char*, std::function<void(KLHTML_span2&)>>> firstUses = {
        {"hasAttribute", [](KLHTML_span2& e) { EXPECT_TRUE(e.hasAttribute("style")); }},
        {"attributeText", [](KLHTML_span2& e) { EXPECT_EQ(e.attributeText("class", "default"), ""); }},
        {"attributeEquals", [](KLHTML_span2& e) { EXPECT_TRUE(e.attributeEquals("id", "")); }},
        {"removeAttribute", [](KLHTML_span2& e) { EXPECT_TRUE(e.removeAttribute("id")); }},
        {"insertAttribute",
         [](KLHTML_span2& e) {
             // The insert fails because "class" is already listed, even though it is the first
             // attribute call on this element.
             EXPECT_THROW(e.insertAttribute("class", std::make_unique<KLXMLStringKLAttribute>()), KLException);
         }},
        {"attribute",
         [](KLHTML_span2& e) {
             // The pointer from attribute("id") reaches the same value that idAttribute() returns,
             // so both views share one attribute.
             e.attribute("id")->set(std::string("i"));
             EXPECT_EQ(e.idAttribute().value(), "i");
         }},
        {"setAttribute",
         [](KLHTML_span2& e) {
             e.setAttribute("class", "c");
             EXPECT_EQ(e.classAttribute().value(), "c");
         }},
        {"member first",
         [](KLHTML_span2& e) {
             // The reverse direction: a value set through the member is visible through the
             // by-name lookup.
             e.idAttribute().set(std::string("m"));
             EXPECT_EQ(e.attributeText("id", "default"), "m");
         }},
    };
    for (const auto& [label, use] : firstUses) {
        SCOPED_TRACE(label);
        // A fresh span per case, so each operation really is the first one on its element.
        KLHTML_span2 element;
        use(element);
    }
}

TEST(KLHTMLTags, AddTextAppendsOneChildPerCall)
{
    KLHTML_label2 label("", "");
    label.addText("a");
    // addText returns the text child it just appended, so "a" and "b" end up as two separate
    // children.
    KLHTML_text2* second = label.addText("b");
    EXPECT_EQ(label.childCount(), 2u);
    EXPECT_EQ(second->text(), "b");
    EXPECT_EQ(label.flushText()->text(), ""); // nothing pending any more
    EXPECT_EQ(writtenNode(label), "<label>ab</label>");
    std::ostringstream texts;
    // writeText writes only the children's text, "a" followed by "b", with no tags around it.
    label.writeText(texts);
    EXPECT_EQ(texts.str(), "ab");
}
