// KLHTML_iframe2: the inline frame tag; carries src, width and height and holds a text child.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_iframe2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    // Each attribute is set only when not empty; the text child is always made.
    KLHTML_iframe2(const std::string& src, const std::string& width, const std::string& height,
                   const std::string& text);
    ~KLHTML_iframe2() override;

private:
    KLXMLStringKLAttribute src_;
    KLXMLStringKLAttribute width_;
    KLXMLStringKLAttribute height_;
};
