// KLHTML_iframe2: inline frame tag. One thread per tree.
#include "document/html/KLHTML_iframe2.h"

#include "document/html/KLHTML_text2.h"

KLHTML_iframe2::KLHTML_iframe2(const std::string& src, const std::string& width, const std::string& height,
                               const std::string& text)
    : KLHTML_BaseElement2("iframe", false, false), KLHTMLTag("iframe")
{
    // Attributes are attached before they are set; an empty width, for example, leaves width unset
    // and unwritten.
    attachAttribute("src", src_);
    attachAttribute("width", width_);
    attachAttribute("height", height_);
    setWhenGiven(src_, src);
    setWhenGiven(width_, width);
    setWhenGiven(height_, height);
    // Unlike the attributes, the text child is made even for empty text, so each iframe has one
    // child after construction.
    appendOwned(std::make_unique<KLHTML_text2>(text));
}

KLHTML_iframe2::~KLHTML_iframe2() = default;
