// KLHTML_a2: the link tag; carries href and name, and may hold its link text.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_a2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    KLHTML_a2();
    // href is set also when empty; text becomes a text child.
    KLHTML_a2(const std::string& href, const std::string& text);
    ~KLHTML_a2() override;

private:
    KLXMLStringKLAttribute href_;
    KLXMLStringKLAttribute name_;
};
