// KLHTML_title2: the title tag of the head.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_title2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    KLHTML_title2();
    // text becomes a text child, also when empty.
    explicit KLHTML_title2(const std::string& text);
    ~KLHTML_title2() override;
};
