// Tests of the HTML tag factory: every tag name gives its own class in both
// HTML DTDs, void names are exactly the leaf classes, unknown or differently
// cased names give plain elements, and parsed tags keep the factory's values.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "document/KLDTD.h"
#include "document/KLDTDElementReaderStream.h"
#include "document/KLXMLGenericElement.h"
#include "document/html/KLHTMLTagFactory.h"
#include "document/html/KLHTMLTags.h"

namespace {

// The map is built once from the KL_HTML_TAGS list, and each name maps to the type of its
// KLHTML_<name>2 class. Because it is a map, a name that appears twice in the list keeps only one
// entry.
const std::map<std::string, std::type_index>& expectedClasses()
{
    static const std::map<std::string, std::type_index> classes = {
#define KL_EXPECTED_CLASS(tag, ...) {#tag, std::type_index(typeid(KLHTML_##tag##2))},
        KL_HTML_TAGS(KL_EXPECTED_CLASS)
#undef KL_EXPECTED_CLASS
    };
    return classes;
}

std::string written(KLXMLComplexElement& element)
{
    std::ostringstream out;
    element.write(out);
    return out.str();
}

} // namespace

TEST(KLHTMLTagFactory, EveryTagGivesItsOwnClassAndOnlyVoidTagsAreLeaves)
{
    // A duplicated name in KL_HTML_TAGS would shrink the map below 115, so this count also checks
    // that the list has no repeats.
    ASSERT_EQ(expectedClasses().size(), 115u);
    KLDTD html;
    KLDTD other;
    registerHtmlElements(html);
    // The second DTD is confirmed empty first, so every entry counted later must come from
    // registerHtmlElements.
    EXPECT_TRUE(other.tagFactories.empty());
    EXPECT_TRUE(other.voidElementNames.empty());
    registerHtmlElements(other);
    registerHtmlElements(other); // again: same contents
    for (KLDTD* dtd : {&html, &other}) {
        // After two registrations "other" must hold the same 115 factories and 16 void names as
        // "html", which registered once. A repeated call must neither add duplicates nor throw.
        EXPECT_EQ(dtd->tagFactories.size(), 115u);
        EXPECT_EQ(dtd->voidElementNames.size(), 16u);
        for (const auto& [name, type] : expectedClasses()) {
            std::unique_ptr<KLXMLGenericElement> element(createHtmlElement(name, *dtd));
            ASSERT_NE(element, nullptr) << name;
            // typeid on the dereferenced element yields its dynamic class, not
            // KLXMLGenericElement.
            EXPECT_EQ(std::type_index(typeid(*element)), type) << name;
            EXPECT_EQ(element->name(), name);
            // An element is a leaf exactly when its name is in the DTD's void-name set.
            EXPECT_EQ(element->isLeaf(), dtd->voidElementNames.count(name) == 1) << name;
        }
    }
}

TEST(KLHTMLTagFactory, UnknownAndDifferentlyCasedNamesGivePlainElements)
{
    KLDTD html;
    registerHtmlElements(html);
    // Lookup is case sensitive: "DIV", "Div" and "BR" miss the registered lower-case names, and
    // "blink" is not registered at all.
    for (const char* name : {"DIV", "Div", "BR", "blink"}) {
        std::unique_ptr<KLXMLGenericElement> element(createHtmlElement(name, html));
        EXPECT_EQ(std::type_index(typeid(*element)), std::type_index(typeid(KLXMLGenericElement))) << name;
        EXPECT_FALSE(element->isLeaf()) << name;
        EXPECT_FALSE(element->hasAttribute("style")) << name;
        EXPECT_EQ(written(*element), std::string("<") + name + " />");
    }
    EXPECT_EQ(html.voidElementNames.count("BR"), 0u);
    std::unique_ptr<KLXMLGenericElement> div(createHtmlElement("div", html));
    EXPECT_EQ(written(*div), "<div></div>");

    // A DTD with no registered factories gives a plain element even for a known HTML name.
    KLDTD noTags; // like "css": every start tag is a plain element
    std::unique_ptr<KLXMLGenericElement> plain(createHtmlElement("div", noTags));
    EXPECT_EQ(std::type_index(typeid(*plain)), std::type_index(typeid(KLXMLGenericElement)));
}

TEST(KLHTMLTagFactory, ParsedTagsKeepTheFactoryValuesUnlessTheTagSetsThem)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Parsed under "html", a form gets method POST and a select or option gets an empty name or
    // value. A method set in the tag replaces the default and is written with double quotes.
    const Case cases[] = {
        {"<form></form>", "<form method=\"POST\"></form>"},
        {"<form method='GET'></form>", "<form method=\"GET\"></form>"},
        {"<select></select>", "<select name=\"\"></select>"},
        {"<option>Yes</option>", "<option value=\"\">Yes</option>"},
        {"<DIV>x</DIV>", "<DIV>x</DIV>"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        KLDTDElementReaderStream reader(in);
        KLXMLGenericElement* root = reader.parse("html");
        ASSERT_EQ(root->childCount(), 1u) << c.input;
        EXPECT_EQ(written(*root->childAt(0)), c.expected) << c.input;
    }
    std::istringstream in("<option>Yes</option>");
    KLDTDElementReaderStream reader(in);
    // The same option markup parsed under "xmlhtml" must give an option with two children.
    EXPECT_EQ(reader.parse("xmlhtml")->childAt(0)->childCount(), 2u);
}
