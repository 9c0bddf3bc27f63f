// KLCSSRule: one CSS rule. One thread per tree.
#include "document/KLCSSRule.h"

#include "core/KLException.h"
#include "document/KLCSSHTMLComment.h"
#include "document/KLCSSProperty.h"
#include "document/KLXMLGenericText.h"

KLCSSRule::KLCSSRule(const std::string& selector) : KLXMLComplexElement("cssrule", false, true), selector_(selector)
{}

KLCSSRule::~KLCSSRule() = default;

void KLCSSRule::childAdded(KLXMLComplexElement* child)
{
    // Media queries and nested rules are refused with error 934, as is every other node type.
    if (dynamic_cast<KLXMLGenericText*>(child) || dynamic_cast<KLCSSHTMLComment*>(child) ||
        dynamic_cast<KLCSSProperty*>(child))
        return;
    throw KLException("must be an CSS element", 934, "src");
}

const std::string& KLCSSRule::contentDtd(const std::string& dtdName)
{
    // The answer is returned by reference, so the name lives in a function-local static that
    // outlives the call.
    static const std::string ruleDtd = "cssRule";
    return switchContentDtd(dtdName, ruleDtd);
}

void KLCSSRule::write(std::ostream& out)
{
    // The selector is written as stored, directly before "{".
    writeChildrenBetween(out, selector_ + '{', "}");
}

const std::string& KLCSSRule::selector() const
{
    return selector_;
}
