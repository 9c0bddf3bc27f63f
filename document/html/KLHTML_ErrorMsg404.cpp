// KLHTML_ErrorMsg404: the not-found page. One thread per page.
#include "document/html/KLHTML_ErrorMsg404.h"

#include "document/html/KLHTMLTags.h"

KLHTML_ErrorMsg404::KLHTML_ErrorMsg404(const std::string& title, const std::string& bodyText,
                                       const std::string& linkTarget, const std::string& linkText)
{
    // The document base is already built here, so this first append makes the doctype and the html
    // element; the head gets the title, then the body gets the text, a line break and the link, in
    // that order.
    appendToHead(new KLHTML_title2(title));
    appendToBody(new KLHTML_text2(bodyText));
    appendToBody(new KLHTML_br2());
    appendToBody(new KLHTML_a2(linkTarget, linkText));
}

KLHTML_ErrorMsg404::~KLHTML_ErrorMsg404() = default;
