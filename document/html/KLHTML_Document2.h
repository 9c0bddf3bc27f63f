// KLHTML_Document2: the root of an HTML page. It has no tag of its own and
// writes its children one after another; the doctype, html, head and body
// are made on first use. The not-found page is one. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_html2;

class KLHTML_Document2 : public KLHTML_BaseElement2 {
public:
    KLHTML_Document2();
    ~KLHTML_Document2() override;
    void write(std::ostream& out) override;

    // The page's html element; makes the doctype (first) and the html
    // element (last) when the page has none. Raises when the first element
    // named "html" is not an HTML html element.
    KLHTML_html2* htmlRoot();
    // Appends element to the head or the body (the tree takes it) and
    // returns it as a generic element (null when it is not one).
    KLXMLGenericElement* appendToHead(KLXMLComplexElement* element);
    KLXMLGenericElement* appendToBody(KLXMLComplexElement* element);
};
