// KLHTML_form2: form tag. One thread per tree.
#include "document/html/KLHTML_form2.h"

KLHTML_form2::KLHTML_form2(const std::string& action, const std::string& method)
    : KLHTML_BaseElement2("form", false, false), KLHTMLTag("form")
{
    // Both are attached before setWhenGiven fills them, and only a non-empty string fills one; an
    // empty action writes no action attribute.
    attachAttribute("method", method_);
    attachAttribute("action", action_);
    setWhenGiven(action_, action);
    setWhenGiven(method_, method);
}

KLHTML_form2::~KLHTML_form2() = default;
