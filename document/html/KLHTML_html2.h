// KLHTML_html2: the root element of an HTML page; finds or makes its head and body.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_html2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    KLHTML_html2();
    ~KLHTML_html2() override;
    // The first head below this element, or a new one as its first child.
    KLXMLGenericElement* headElement();
    // The first body below this element, or a new one as its last child.
    KLXMLGenericElement* bodyElement();

private:
    // The first element named name below this one, or a new Section made
    // as the first (or last) child.
    template <class Section>
    KLXMLGenericElement* section(const char* name, bool first);
};
