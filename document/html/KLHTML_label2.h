// KLHTML_label2: the label tag; carries for and takes text directly.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_label2 : public KLHTMLTag<KLHTML_ElementType0, KLHTML_ElementType0A> {
public:
    // for is set and text added only when not empty.
    KLHTML_label2(const std::string& forId, const std::string& text);
    ~KLHTML_label2() override;

private:
    KLXMLStringKLAttribute for_;
};
