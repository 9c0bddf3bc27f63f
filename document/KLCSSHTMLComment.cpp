// KLCSSHTMLComment: comment wrapper of a style sheet. One thread per tree.
#include "document/KLCSSHTMLComment.h"

#include "core/KLException.h"
#include "document/KLCSSMediaQuery.h"
#include "document/KLCSSRule.h"
#include "document/KLXMLGenericText.h"

KLCSSHTMLComment::KLCSSHTMLComment() : KLXMLComplexElement("csshtmlcomment", false, true)
{}

KLCSSHTMLComment::~KLCSSHTMLComment() = default;

void KLCSSHTMLComment::childAdded(KLXMLComplexElement* child)
{
    // A sheet wrapped in a comment holds its rules inside the wrapper, so the
    // wrapper takes rules and media queries as well as text.
    if (dynamic_cast<KLXMLGenericText*>(child) || dynamic_cast<KLCSSMediaQuery*>(child) ||
        dynamic_cast<KLCSSRule*>(child))
        return;
    throw KLException("child must be text", 881, "src");
}

void KLCSSHTMLComment::write(std::ostream& out)
{
    writeChildrenBetween(out, "<!--", "-->");
}
