// KLHTML_input2: input tag. One thread per tree.
#include "document/html/KLHTML_input2.h"

KLHTML_input2::KLHTML_input2() : KLHTML_BaseElement2("input", false, false), KLHTMLTag("input")
{
    attachAttribute("name", name_);
    attachAttribute("value", value_);
    attachAttribute("type", type_);
}

KLHTML_input2::~KLHTML_input2() = default;
