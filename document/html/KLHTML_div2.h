// KLHTML_div2: the division tag; takes text directly and can be made draggable.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_div2
    : public KLHTMLTag<KLHTML_ElementType0, KLHTML_ElementType0A, KLHTML_ElementType0B, KLHTML_ElementType0C> {
public:
    // A non-empty id is set; draggable sets onmousedown to the page's drag
    // handler kerbo_start_drag, which pages using it bring themselves.
    KLHTML_div2(const std::string& id, bool draggable);
    ~KLHTML_div2() override;

private:
    KLXMLStringKLAttribute onmousedown_;
};
