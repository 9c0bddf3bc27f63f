// KLHTML_link2: style sheet link tag. One thread per tree.
#include "document/html/KLHTML_link2.h"

KLHTML_link2::KLHTML_link2(const std::string& href) : KLHTML_BaseElement2("link", false, false), KLHTMLTag("link")
{
    attachAttribute("type", type_);
    attachAttribute("rel", rel_);
    attachAttribute("href", href_);
    type_.set("text/css");
    rel_.set("stylesheet");
    setWhenGiven(href_, href);
}

KLHTML_link2::~KLHTML_link2() = default;
