// KLHTML_style2: style tag. One thread per tree.
#include "document/html/KLHTML_style2.h"

#include "core/KLException.h"
#include "document/KLCSSHTMLComment.h"
#include "document/KLCSSMediaQuery.h"
#include "document/KLCSSRule.h"
#include "document/KLXMLGenericText.h"

KLHTML_style2::KLHTML_style2() : KLHTML_BaseElement2("style", false, false), KLHTMLTag("style")
{
    // type is always text/css; src is attached but not set here.
    attachAttribute("src", src_);
    attachAttribute("type", type_);
    type_.set("text/css");
}

KLHTML_style2::~KLHTML_style2() = default;

void KLHTML_style2::childAdded(KLXMLComplexElement* child)
{
    // These four casts are the whole allowed set: a new kind of CSS node must be added here, or
    // adding it to a style throws.
    if (dynamic_cast<KLXMLGenericText*>(child) || dynamic_cast<KLCSSHTMLComment*>(child) ||
        dynamic_cast<KLCSSMediaQuery*>(child) || dynamic_cast<KLCSSRule*>(child))
        return;
    throw KLException("must be an CSS element", 1094, "src");
}

const std::string& KLHTML_style2::contentDtd(const std::string& dtdName)
{
    // Static, since a reference to it is returned and must stay valid after the call.
    static const std::string cssDtd = "css";
    return switchContentDtd(dtdName, cssDtd);
}
