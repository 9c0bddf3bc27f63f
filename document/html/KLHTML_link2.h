// KLHTML_link2: the link tag of the head (void), made for style sheets.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_link2 : public KLHTMLTag<KLHTML_ElementType2> {
public:
    // type text/css and rel stylesheet always; href when not empty.
    explicit KLHTML_link2(const std::string& href);
    ~KLHTML_link2() override;

private:
    KLXMLStringKLAttribute type_;
    KLXMLStringKLAttribute rel_;
    KLXMLStringKLAttribute href_;
};
