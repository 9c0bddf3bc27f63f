// KLHTML_option2: option tag. One thread per tree.
#include "document/html/KLHTML_option2.h"

#include "document/html/KLHTML_text2.h"

KLHTML_option2::KLHTML_option2(const std::string& value, const std::string& text, bool selected)
    : KLHTML_BaseElement2("option", false, false), KLHTMLTag("option")
{
    attachAttribute("value", value_);
    // value is set even when empty, unlike the setWhenGiven tags.
    value_.set(value);
    if (selected) {
        // selected_ is attached only here, so an unselected option writes no selected attribute at
        // all, not a false one.
        attachAttribute("selected", selected_);
        selected_.setValue(true);
    }
    appendOwned(std::make_unique<KLHTML_text2>(text));
}

KLHTML_option2::~KLHTML_option2() = default;
