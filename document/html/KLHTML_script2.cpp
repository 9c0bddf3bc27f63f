// KLHTML_script2: script tag. One thread per tree.
#include "document/html/KLHTML_script2.h"

KLHTML_script2::KLHTML_script2() : KLHTML_BaseElement2("script", false, false), KLHTMLTag("script")
{
    attachAttribute("src", src_);
    attachAttribute("type", type_);
    type_.set("text/javascript");
}

KLHTML_script2::~KLHTML_script2() = default;

// Old browsers that know no script show a commented-out script as nothing.
void KLHTML_script2::beforeChildren(std::ostream& out)
{
    out << "\n<!--\n";
}

void KLHTML_script2::afterChildren(std::ostream& out)
{
    out << "\n//-->\n";
}
