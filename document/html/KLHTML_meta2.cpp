// KLHTML_meta2: meta tag. One thread per tree.
#include "document/html/KLHTML_meta2.h"

KLHTML_meta2::KLHTML_meta2(const std::string& text) : KLHTML_BaseElement2("meta", false, false), KLHTMLTag("meta")
{
    if (!text.empty())
        parseAttribute(text);
}

KLHTML_meta2::~KLHTML_meta2() = default;
