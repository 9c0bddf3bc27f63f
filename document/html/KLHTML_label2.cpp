// KLHTML_label2: label tag. One thread per tree.
#include "document/html/KLHTML_label2.h"

KLHTML_label2::KLHTML_label2(const std::string& forId, const std::string& text)
    : KLHTML_BaseElement2("label", false, false), KLHTMLTag("label")
{
    attachAttribute("for", for_);
    setWhenGiven(for_, forId);
    // An empty text adds nothing, so label2("x", "") has a for attribute and no content.
    if (!text.empty())
        addText(text);
}

KLHTML_label2::~KLHTML_label2() = default;
