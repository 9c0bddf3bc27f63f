// KLHTML_div2: division tag. One thread per tree.
#include "document/html/KLHTML_div2.h"

KLHTML_div2::KLHTML_div2(const std::string& id, bool draggable)
    : KLHTML_BaseElement2("div", false, false), KLHTMLTag("div")
{
    // onmousedown is attached on every div but gets a value only when draggable is true.
    attachAttribute("onmousedown", onmousedown_);
    if (draggable)
        onmousedown_.set("kerbo_start_drag(this);");
    // An empty id leaves the id attribute unset.
    setWhenGiven(idAttribute(), id);
}

KLHTML_div2::~KLHTML_div2() = default;
