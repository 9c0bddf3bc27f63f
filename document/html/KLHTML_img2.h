// KLHTML_img2: the image tag (void); carries src, alt and title.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_img2 : public KLHTMLTag<KLHTML_ElementType2> {
public:
    // Each is set only when not empty.
    KLHTML_img2(const std::string& src, const std::string& alt, const std::string& title);
    ~KLHTML_img2() override;

private:
    KLXMLStringKLAttribute src_;
    KLXMLStringKLAttribute alt_;
    KLXMLStringKLAttribute title_;
};
