// KLHTML_style2: the style tag; holds a style sheet as CSS nodes and has its content read as CSS.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_style2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    KLHTML_style2();
    ~KLHTML_style2() override;
    // Takes text and the CSS sheet nodes; anything else stays linked and
    // raises "must be an CSS element".
    void childAdded(KLXMLComplexElement* child) override;
    // A non-empty name is stored and "css" answered; an empty one reads the
    // stored name back.
    const std::string& contentDtd(const std::string& dtdName) override;

private:
    KLXMLStringKLAttribute src_;
    KLXMLStringKLAttribute type_;
};
