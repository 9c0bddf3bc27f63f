// Attributes, attribute and path searches and the element markup form of
// the generic element, with the leaf node kinds of parsed XML.
#include "document/KLXMLGenericElement.h"
#include "document/KLXMLDoubleKLAttribute.h"
#include "document/KLXMLGenericText.h"
#include "document/KLXMLGenericWhitespace.h"
#include "document/KLXMLStringKLAttribute.h"
#include "document/KLXML_Comment2.h"
#include "document/KLXML_Declaration2.h"
#include "document/KLXML_Document2.h"

#include "core/KLException.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns a raw new element, which the tree owns once it is linked.
KLXMLGenericElement* element(const std::string& name)
{
    return new KLXMLGenericElement(name, 1);
}

// An element holding typed members, as the HTML classes do.
struct TypedElement : KLXMLGenericElement {
    TypedElement() : KLXMLGenericElement("typed", 1)
    {
        // Members are constructed before the constructor body runs, so attaching them here refers
        // to live objects even though they are declared below.
        attachAttribute("label", label);
        attachAttribute("size", size);
    }
    KLXMLStringKLAttribute label;
    KLXMLDoubleKLAttribute size;
};

// Joins each element's name with its id, or gives the name alone when it has none.
std::string ids(const KLXMLGenericElement::GenericList& list)
{
    std::string out;
    for (auto* e : list)
        out += (out.empty() ? "" : ",") + e->name() + e->attributeText("id", "");
    return out;
}

} // namespace

TEST(KLXMLGenericElement, WritesTheListExampleByteForByte)
{
    KLXMLGenericElement list("list", 1);
    // appendGenericChild returns the child typed as a generic element, so attributes can be set on
    // it directly.
    auto* item = list.appendGenericChild(element("item"));
    item->setAttribute("id", "1");
    item->appendChild(new KLXMLGenericText("A"));
    list.appendChild(element("item"));
    EXPECT_EQ(writtenNode(list), "<list>\n<item id=\"1\">A</item>\n<item />\n</list>");
}

// The newline rule by the kinds of the children: a block child gets a line
// of its own only after the start tag or another block child.
TEST(KLXMLGenericElement, NewlinesFollowTheKindsOfNeighbouringChildren)
{
    struct Case {
        std::vector<const char*> children; // "t" text, "w" whitespace, "b" block
        const char* expected;
    };
    // A block after text stays inline, but a following block and the end tag go on new lines, and
    // a block after whitespace stays on the same line.
    const std::vector<Case> cases = {
        {{}, "<p />"},
        {{"t"}, "<p>t</p>"},
        {{"t", "b", "b"}, "<p>t<b />\n<b />\n</p>"},
        {{"b", "t"}, "<p>\n<b />t</p>"},
        {{"w", "b"}, "<p> <b />\n</p>"},
        {{"b", "b"}, "<p>\n<b />\n<b />\n</p>"},
    };
    for (const auto& c : cases) {
        KLXMLGenericElement p("p", 1);
        for (const char* kind : c.children) {
            if (kind[0] == 't')
                p.appendChild(new KLXMLGenericText("t"));
            else if (kind[0] == 'w')
                p.appendChild(new KLXMLGenericWhitespace(" "));
            else
                p.appendChild(element("b"));
        }
        EXPECT_EQ(writtenNode(p), c.expected);
    }
    KLXMLGenericElement open("q", 1);
    // With self-closing turned off, an empty element writes a start tag and an end tag.
    open.setSelfClosing(false);
    EXPECT_EQ(writtenNode(open), "<q></q>");
}

TEST(KLXMLGenericElement, WritesSetAttributesInByteOrderUnescaped)
{
    TypedElement e;
    e.setAttribute("a", "x");
    e.setAttribute("B", "y");
    e.setAttribute("q", "say \"hi\" & <go>");
    // attribute() creates an empty entry, which is written as empty="".
    e.attribute("empty");
    // label and size exist but are unset: not written.
    EXPECT_EQ(writtenNode(e), "<typed B=\"y\" a=\"x\" empty=\"\" q=\"say \"hi\" & <go>\" />");
    // Setting label to empty marks it set, so it is now written.
    e.setAttribute("label", "");
    EXPECT_EQ(e.attributeText("label", "dflt"), "");
    EXPECT_NE(writtenNode(e).find(" label=\"\""), std::string::npos);
}

TEST(KLXMLGenericElement, LeafNodeKindsWriteTheirText)
{
    KLXML_Document2 doc;
    doc.appendChild(new KLXML_Declaration2("xml version=\"1.0\""));
    doc.appendChild(new KLXMLGenericWhitespace("\n"));
    doc.appendChild(new KLXML_Comment2(" c "));
    auto* root = doc.appendGenericChild(element("r"));
    root->appendChild(new KLXMLGenericText("a<b&c"));
    // Text is written as stored, without escaping.
    EXPECT_EQ(writtenNode(doc), "<?xml version=\"1.0\"?>\n<!-- c --><r>a<b&c</r>");
    EXPECT_EQ(KLXMLGenericText("t").kind(), 0);
    EXPECT_FALSE(KLXMLGenericText("t").isLeaf());
    EXPECT_EQ(KLXML_Declaration2("d").name(), "procinst");
}

TEST(KLXMLGenericElement, AttributeReadingAndSetting)
{
    TypedElement e;
    EXPECT_EQ(e.attributeText("missing", "dflt"), "dflt");
    EXPECT_EQ(e.attributeText("label", "dflt"), ""); // exists, unset
    EXPECT_TRUE(e.hasAttribute("label"));
    EXPECT_TRUE(e.setAttribute("label", "L"));
    EXPECT_EQ(e.label.value(), "L"); // reached the member through its proxy
    // The text is read through the double member and written back in its own form, so 2.50 becomes
    // 2.5.
    e.setAttribute("size", "2.50");
    EXPECT_EQ(e.attributeText("size", ""), "2.5");
    EXPECT_TRUE(e.attributeEquals("size", "2.5"));
    EXPECT_FALSE(e.attributeEquals("missing", ""));
    // A value the member cannot convert throws and leaves the old value in place.
    EXPECT_THROW(e.setAttribute("size", "abc"), KLException);
    EXPECT_EQ(e.attributeText("size", ""), "2.5");

    EXPECT_TRUE(e.removeAttribute("label"));
    // A second removal finds nothing and returns false.
    EXPECT_FALSE(e.removeAttribute("label"));
    EXPECT_EQ(e.label.value(), "L"); // removing the proxy leaves the member alone

    KLXMLStringKLAttribute other;
    // Attaching under a name that is already taken throws and keeps the old binding.
    EXPECT_THROW(e.attachAttribute("size", other), KLException);
    EXPECT_EQ(e.attributeText("size", ""), "2.5");
}

TEST(KLXMLGenericElement, ParseAttributeSlicesNameAndQuotedValue)
{
    struct Case {
        const char* text;
        const char* name; // nullptr: nothing entered
        const char* value;
        bool error;
    };
    // An unquoted value enters the name with an empty value. A name alone enters nothing. A name
    // ending in = sets the error flag without throwing, and an empty name is accepted.
    const std::vector<Case> cases = {
        {"title=\"Home\"", "title", "Home", false},
        {"a='x'", "a", "x", false},
        {"a=\"\"", "a", "", false},
        {"a=x", "a", "", false},
        {"=\"x\"", "", "x", false},
        {"a", nullptr, nullptr, false},
        {"a=", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KLXMLGenericElement e("e", 1);
        e.parseAttribute(c.text);
        EXPECT_EQ(e.hasError(), c.error);
        if (c.name)
            EXPECT_EQ(e.attributeText(c.name, "<none>"), c.value);
        else
            EXPECT_EQ(writtenNode(e), "<e />");
    }
    TypedElement typed;
    // A conversion error inside parseAttribute is caught and turned into the error flag and its
    // text, and size stays unset.
    typed.parseAttribute("size=\"many\"");
    EXPECT_TRUE(typed.hasError());
    EXPECT_EQ(typed.errorText(), "error catched while assigning attritutes");
    EXPECT_FALSE(typed.size.isSet());
    typed.parseAttribute("label=\"ok\"");
    EXPECT_TRUE(typed.hasError()); // never cleared
}

TEST(KLXMLGenericElement, AttributeSearchesAndRemoval)
{
    KLXMLGenericElement root("root", 1);
    auto* a = root.appendGenericChild(element("a"));
    a->setAttribute("id", "1");
    a->appendGenericChild(element("b"))->setAttribute("id", "2");
    root.appendChild(new KLXMLGenericText("t"));
    root.appendGenericChild(element("c"))->setAttribute("id", "2");

    KLXMLGenericElement::GenericList withId;
    // Searches run depth first in document order, so b in a's subtree comes before c; root and the
    // text node have no id.
    EXPECT_EQ(ids(root.findByAttribute(withId, "id")), "a1,b2,c2");
    KLXMLGenericElement::GenericList twos;
    EXPECT_EQ(ids(root.findByAttributeValue("id", "2", twos)), "b2,c2");
    EXPECT_EQ(root.findFirstByAttributeValue("id", "2")->name(), "b");
    EXPECT_EQ(root.findFirstByAttributeValue("id", "9"), nullptr);

    root.removeByAttributeValue("id", "2"); // direct children only: c, not b
    KLXMLGenericElement::GenericList left;
    EXPECT_EQ(ids(root.findByAttribute(left, "id")), "a1,b2");

    KLXMLGenericElement::GenericList generic;
    EXPECT_EQ(root.listGenericChildren(generic).size(), 2u); // a and the text node
}

TEST(KLXMLGenericElement, ReplaceByAttributeGoesDepthFirstAndSetsTheAttribute)
{
    KLXMLGenericElement root("root", 1);
    auto* a = root.appendGenericChild(element("a"));
    a->appendGenericChild(element("deep"))->setAttribute("k", "v");
    root.appendGenericChild(element("b"));

    auto* replacement = element("new");
    // The only match is the deep child under a, so replacement takes its place there and gets k=v
    // set on it.
    EXPECT_TRUE(root.replaceByAttribute(replacement, "k", "v"));
    EXPECT_EQ(replacement->parent(), a);
    EXPECT_EQ(replacement->attributeText("k", ""), "v");

    auto* appended = element("appended");
    // No element has k=w, so the new element is appended under root and the call returns false.
    EXPECT_FALSE(root.replaceOrAppendByAttribute(appended, "k", "w"));
    EXPECT_EQ(appended->parent(), &root); // owned by the tree although false
    // A null element only returns false.
    EXPECT_FALSE(root.replaceOrAppendByAttribute(nullptr, "k", "w"));

    auto* again = element("again");
    // appended now carries k=w from the previous call, so again replaces it at index 2.
    EXPECT_TRUE(root.replaceOrAppendByAttribute(again, "k", "w"));
    EXPECT_EQ(root.childAt(2), again);

    EXPECT_FALSE(root.replaceByAttribute(a, "k", "zzz"));            // no match, nothing checked
    EXPECT_THROW(root.replaceByAttribute(a, "k", "v"), KLException); // a already has a parent
}

TEST(KLXMLGenericElement, FindByPathSteps)
{
    KLXMLGenericElement root("root", 1);
    for (const char* id : {"6", "7"}) {
        auto* item = root.appendGenericChild(element("item"));
        item->setAttribute("id", id);
        item->appendGenericChild(element("label"))->setAttribute("of", id);
    }
    root.appendGenericChild(element("item")); // no id

    struct Case {
        const char* path;
        std::size_t count;
    };
    // Steps are separated by dots. [name=value] filters by value, with quotes optional, and [name]
    // requires the attribute. An empty name matches nothing, an unclosed bracket still filters,
    // and an empty path finds nothing.
    const std::vector<Case> cases = {
        {"", 0},         {"item", 3},     {"item.label", 2}, {"item[id=7].label", 1}, {"item[id=\"7\"].label", 1},
        {"item[id]", 2}, {"item[=7]", 0}, {"item[id=7", 1},  {"item[id=7]", 1},       {"nothing.label", 0},
    };
    for (const auto& c : cases) {
        auto found = root.findByPath(c.path);
        EXPECT_EQ(found->size(), c.count) << c.path;
    }
    EXPECT_EQ(root.findByPath("item[id=7].label")->front()->attributeText("of", ""), "7");

    KLXMLGenericElement a("a", 1);
    a.appendChild(element("a"));
    EXPECT_EQ(a.findByPath("a.a")->size(), 3u); // a step matches its own element too
}

TEST(KLXMLGenericElement, DestroysMembersBeforeProxiesSafely)
{
    auto typed = std::make_unique<TypedElement>();
    typed->setAttribute("label", "x");
    // The child is freed by its parent during the base destructor, after the parent's own members
    // are already gone.
    typed->appendChild(new TypedElement());
    typed.reset(); // ASan: the proxies never touch their (already gone) members
}
