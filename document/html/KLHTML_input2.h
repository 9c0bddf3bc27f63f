// KLHTML_input2: the input tag (void); carries name, value and type, all unset at first.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_input2 : public KLHTMLTag<KLHTML_ElementType2> {
public:
    KLHTML_input2();
    ~KLHTML_input2() override;

private:
    KLXMLStringKLAttribute name_;
    KLXMLStringKLAttribute value_;
    KLXMLStringKLAttribute type_;
};
