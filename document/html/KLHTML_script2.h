// KLHTML_script2: the script tag; wraps its content in a script comment.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_script2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    KLHTML_script2();
    ~KLHTML_script2() override;
    void beforeChildren(std::ostream& out) override;
    void afterChildren(std::ostream& out) override;

private:
    KLXMLStringKLAttribute src_;
    KLXMLStringKLAttribute type_;
};
