// KLHTML_title2: title tag. One thread per tree.
#include "document/html/KLHTML_title2.h"

#include "document/html/KLHTML_text2.h"

KLHTML_title2::KLHTML_title2() : KLHTML_BaseElement2("title", false, false), KLHTMLTag("title")
{}

// Delegates to the empty constructor, then adds one text child; title2("") still has a child,
// title2() has none.
KLHTML_title2::KLHTML_title2(const std::string& text) : KLHTML_title2()
{
    appendOwned(std::make_unique<KLHTML_text2>(text));
}

KLHTML_title2::~KLHTML_title2() = default;
