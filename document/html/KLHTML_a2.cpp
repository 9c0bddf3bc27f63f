// KLHTML_a2: link tag. One thread per tree.
#include "document/html/KLHTML_a2.h"

#include "document/html/KLHTML_text2.h"

// Both attributes start attached but unset, so a link made this way writes neither until something
// sets it.
KLHTML_a2::KLHTML_a2() : KLHTML_BaseElement2("a", false, false), KLHTMLTag("a")
{
    attachAttribute("href", href_);
    attachAttribute("name", name_);
}

// Delegates first, so href_ is attached before it is set below.
KLHTML_a2::KLHTML_a2(const std::string& href, const std::string& text) : KLHTML_a2()
{
    href_.set(href);
    appendOwned(std::make_unique<KLHTML_text2>(text));
}

KLHTML_a2::~KLHTML_a2() = default;
