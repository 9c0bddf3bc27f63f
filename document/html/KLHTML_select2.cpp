// KLHTML_select2: select tag. One thread per tree.
#include "document/html/KLHTML_select2.h"

KLHTML_select2::KLHTML_select2(const std::string& id, const std::string& name)
    : KLHTML_BaseElement2("select", false, false), KLHTMLTag("select")
{
    setAttribute("name", name);
    setWhenGiven(idAttribute(), id);
}

KLHTML_select2::~KLHTML_select2() = default;
