// KLHTML_progress2: progress tag. One thread per tree.
#include "document/html/KLHTML_progress2.h"

KLHTML_progress2::KLHTML_progress2() : KLHTML_BaseElement2("progress", false, false), KLHTMLTag("progress")
{
    attachAttribute("value", value_);
    attachAttribute("max", max_);
}

KLHTML_progress2::~KLHTML_progress2() = default;
