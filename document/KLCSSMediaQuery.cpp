// KLCSSMediaQuery: one at-rule block. One thread per tree.
#include "document/KLCSSMediaQuery.h"

#include "core/KLException.h"
#include "document/KLCSSHTMLComment.h"
#include "document/KLCSSRule.h"
#include "document/KLXMLGenericText.h"

KLCSSMediaQuery::KLCSSMediaQuery(const std::string& query)
    : KLXMLComplexElement("cssmediaquery", false, true), query_(query)
{}

KLCSSMediaQuery::~KLCSSMediaQuery() = default;

void KLCSSMediaQuery::childAdded(KLXMLComplexElement* child)
{
    // Declarations are refused here, and every other node type throws error 902.
    if (dynamic_cast<KLXMLGenericText*>(child) || dynamic_cast<KLCSSHTMLComment*>(child) ||
        dynamic_cast<KLCSSRule*>(child))
        return;
    throw KLException("must be an CSS element", 902, "src");
}

void KLCSSMediaQuery::write(std::ostream& out)
{
    // The query text goes straight before "{" with nothing added, so any spacing must already be
    // in the query.
    writeChildrenBetween(out, query_ + '{', "}");
}

const std::string& KLCSSMediaQuery::query() const
{
    return query_;
}
