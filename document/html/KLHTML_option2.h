// KLHTML_option2: an option of a select; carries value and, when selected, selected="1".
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"
#include "document/KLXMLBoolKLAttribute.h"

class KLHTML_option2 : public KLHTMLTag<KLHTML_ElementType1> {
public:
    // value is set also when empty; the text child is always made.
    KLHTML_option2(const std::string& value, const std::string& text, bool selected);
    ~KLHTML_option2() override;

private:
    KLXMLStringKLAttribute value_;
    KLXMLBoolKLAttribute selected_; // listed only when made selected
};
