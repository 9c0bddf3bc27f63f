// The five DTDs: see the header. Runs on the thread of the reader being built.
#include "document/KLStandardDTDs.h"

#include <memory>
#include <unordered_map>

#include "document/KLCSSHTMLComment.h"
#include "document/KLCSSMediaQuery.h"
#include "document/KLCSSProperty.h"
#include "document/KLCSSRule.h"
#include "document/KLDTDElementRead_CloserCSS.h"
#include "document/KLDTDElementRead_Comment.h"
#include "document/KLDTDElementRead_CommentCSS.h"
#include "document/KLDTDElementRead_Doctype.h"
#include "document/KLDTDElementRead_Element.h"
#include "document/KLDTDElementRead_MediaQueryCSS.h"
#include "document/KLDTDElementRead_ProcInst.h"
#include "document/KLDTDElementRead_PropertyCSS.h"
#include "document/KLDTDElementRead_RuleCSS.h"
#include "document/KLDTDElementRead_Text.h"
#include "document/KLDTDElementRead_WhitespaceCSS.h"
#include "document/KLDTDElementRead_WhitespaceCSSHTMLComment.h"
#include "document/KLDTDElementRead_WhitespaceCSSHTMLCommentCloser.h"
#include "document/KLDTDElementRead_WhitespaceText.h"
#include "document/KLXMLGenericElement.h"
#include "document/KLXMLGenericText.h"
#include "document/KLXMLGenericWhitespace.h"
#include "document/KLXML_Comment2.h"
#include "document/KLXML_ProcInst2.h"
#include "document/html/KLHTMLTagFactory.h"
#include "document/html/KLHTML_Doctype2.h"
#include "document/html/KLHTML_text2.h"

namespace {

// A factory that makes a node of class Node from the token's text.
template <typename Node>
KLElementFactory_t textNode()
{
    return [](const std::string& text, KLDTD&) -> KLXMLComplexElement* { return new Node(text); };
}

// The element names of one reader's documents, each kept once and shared by
// the elements that bear it: a document repeats a few names many times. A
// document with very many different names shares only the first ones.
class SharedElementNames {
public:
    KLElementText nameFor(const std::string& name)
    {
        const auto found = names_.find(name);
        if (found != names_.end())
            return found->second.share();
        if (names_.size() >= maxNames)
            return KLElementText(name);
        return names_.emplace(name, KLElementText(name)).first->second.share();
    }

private:
    static constexpr std::size_t maxNames = 1024;
    std::unordered_map<std::string, KLElementText> names_;
};

KLElementFactory_t htmlElement()
{
    return [](const std::string& text, KLDTD& dtd) -> KLXMLComplexElement* { return createHtmlElement(text, dtd); };
}

// The tokens that XML and both HTML DTDs share, except text.
void addMarkupTokens(KLDTD& dtd, KLElementFactory_t elementFactory)
{
    dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_Comment>()), textNode<KLXML_Comment2>());
    dtd.addContainer(
        dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_Element>()), std::move(elementFactory)));
    dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_ProcInst>()), textNode<KLXML_ProcInst2>());
    dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_WhitespaceText>()),
                   textNode<KLXMLGenericWhitespace>());
}

// The tokens that "css" and "cssRule" share. Whitespace and comments become
// plain text nodes, which every CSS container accepts and which write back
// byte for byte.
void addCssTokens(KLDTD& dtd)
{
    dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_WhitespaceCSS>()),
                   textNode<KLXMLGenericText>());
    dtd.addTokenReader(std::make_unique<KLDTDElementRead_CloserCSS>());
    dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_CommentCSS>()), textNode<KLXMLGenericText>());
    dtd.addFactory(
        dtd.addTokenReader(std::make_unique<KLDTDElementRead_PropertyCSS>()),
        [](const std::string& text, KLDTD&) -> KLXMLComplexElement* { return new KLCSSProperty(text, false); });
}

// The names of the five DTDs, constants that live as long as the program.
enum StandardDtd { xmlDtd, htmlDtd, xmlhtmlDtd, cssDtd, cssRuleDtd, standardDtdCount };

const std::string& nameOf(int dtd)
{
    static const std::string names[standardDtdCount] = {"xml", "html", "xmlhtml", "css", "cssRule"};
    return names[dtd];
}

KLDTD& entry(std::map<std::string, KLDTD>& table, const std::string& name)
{
    KLDTD& dtd = table[name];
    dtd.name = name;
    return dtd;
}

} // namespace

void buildStandardDtds(std::map<std::string, KLDTD>& table)
{
    KLDTD& xml = entry(table, nameOf(xmlDtd));
    // Shared by the copies of the factory; lives as long as the DTD.
    auto names = std::make_shared<SharedElementNames>();
    addMarkupTokens(xml, [names](const std::string& text, KLDTD&) -> KLXMLComplexElement* {
        return new KLXMLGenericElement(names->nameFor(text), 1);
    });
    xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_Text>()), textNode<KLXMLGenericText>());

    KLDTD& html = entry(table, nameOf(htmlDtd));
    registerHtmlElements(html);
    html.addFactory(html.addTokenReader(std::make_unique<KLDTDElementRead_Doctype>()), textNode<KLHTML_Doctype2>());
    addMarkupTokens(html, htmlElement());
    html.addFactory(html.addTokenReader(std::make_unique<KLDTDElementRead_Text>()), textNode<KLHTML_text2>());

    KLDTD& xmlhtml = entry(table, nameOf(xmlhtmlDtd));
    registerHtmlElements(xmlhtml);
    addMarkupTokens(xmlhtml, htmlElement());
    xmlhtml.addFactory(xmlhtml.addTokenReader(std::make_unique<KLDTDElementRead_Text>()), textNode<KLXMLGenericText>());

    KLDTD& css = entry(table, nameOf(cssDtd));
    addCssTokens(css);
    css.addContainer(
        css.addFactory(css.addTokenReader(std::make_unique<KLDTDElementRead_WhitespaceCSSHTMLComment>()),
                       [](const std::string&, KLDTD&) -> KLXMLComplexElement* { return new KLCSSHTMLComment(); }));
    css.addTokenReader(std::make_unique<KLDTDElementRead_WhitespaceCSSHTMLCommentCloser>());
    css.addContainer(css.addFactory(css.addTokenReader(std::make_unique<KLDTDElementRead_MediaQueryCSS>()),
                                    textNode<KLCSSMediaQuery>()));
    css.addContainer(
        css.addFactory(css.addTokenReader(std::make_unique<KLDTDElementRead_RuleCSS>()), textNode<KLCSSRule>()));
    css.addFactory(css.addTokenReader(std::make_unique<KLDTDElementRead_Element>()), htmlElement());
    // The keys are token names, which no element bears, so these sets never
    // apply: every reader is tried inside rules and media queries.
    css.setExclusions("css_e_rule", {"css_e_rule", "css_d_mediaquery"});
    css.setExclusions("css_d_mediaquery", {"cssmediaquery", "cssproperty"});

    KLDTD& cssRule = entry(table, nameOf(cssRuleDtd));
    addCssTokens(cssRule);
}

const std::string* standardDtdName(const std::string& name)
{
    for (int dtd = 0; dtd < standardDtdCount; ++dtd)
        if (nameOf(dtd) == name)
            return &nameOf(dtd);
    return nullptr;
}
