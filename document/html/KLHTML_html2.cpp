// KLHTML_html2: page root. One thread per tree.
#include "document/html/KLHTML_html2.h"

#include "document/html/KLHTMLTags.h"

KLHTML_html2::KLHTML_html2() : KLHTML_BaseElement2("html", false, false), KLHTMLTag("html")
{}

KLHTML_html2::~KLHTML_html2() = default;

template <class Section>
KLXMLGenericElement* KLHTML_html2::section(const char* name, bool first)
{
    GenericList found;
    findGenericByName(name, found, -1);
    // An existing section is reused, so repeated calls return the same element instead of adding a
    // second head or body.
    if (!found.empty())
        return found.front();
    auto made = std::make_unique<Section>();
    // The pointer is taken before the move, since made is empty afterwards and the tree owns the
    // section.
    KLXMLGenericElement* element = made.get();
    // head goes first so it comes before a body already present; body goes last.
    if (first)
        prependOwned(std::move(made));
    else
        appendOwned(std::move(made));
    return element;
}

KLXMLGenericElement* KLHTML_html2::headElement()
{
    return section<KLHTML_head2>("head", true);
}

KLXMLGenericElement* KLHTML_html2::bodyElement()
{
    return section<KLHTML_body2>("body", false);
}
