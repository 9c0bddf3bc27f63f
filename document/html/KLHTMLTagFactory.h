// The HTML tag factory: the table of tag factories and void element names of
// the HTML DTDs, and the element factory that makes an element of the right
// KLHTML_<tag>2 class for a start tag (or a plain element for an unknown
// name). Used while a reader builds and runs its DTDs, on that reader's thread.
#pragma once

#include <string>

struct KLDTD;
class KLXMLGenericElement;

// Enters a factory for each of the 115 tag classes and the 16 void element
// names into the DTD; running it again leaves the same contents.
void registerHtmlElements(KLDTD& dtd);

// A new element for the tag name (exact, case-sensitive lookup in the DTD's
// tag factories), or a plain KLXMLGenericElement of that name and block kind
// when the DTD has no class for it. The caller owns the element.
KLXMLGenericElement* createHtmlElement(const std::string& tagName, KLDTD& dtd);
