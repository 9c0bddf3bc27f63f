// KLHTML_meta2: the meta tag (void).
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_meta2 : public KLHTMLTag<KLHTML_ElementType2> {
public:
    // A non-empty text of the form name="value" becomes one attribute.
    explicit KLHTML_meta2(const std::string& text);
    ~KLHTML_meta2() override;
};
