// KLHTML_form2: the form tag; carries method and action.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_form2 : public KLHTMLTag<KLHTML_ElementType0, KLHTML_ElementType0A, KLHTML_ElementType0B> {
public:
    // Each is set only when not empty.
    KLHTML_form2(const std::string& action, const std::string& method);
    ~KLHTML_form2() override;

private:
    KLXMLStringKLAttribute method_;
    KLXMLStringKLAttribute action_;
};
