// KLCSSHTMLComment: the "<!-- ... -->" wrapper that old pages put around a
// style sheet, as a node of the element tree. One thread per tree.
#pragma once

#include "document/KLXMLComplexElement.h"

class KLCSSHTMLComment : public KLXMLComplexElement {
public:
    KLCSSHTMLComment();
    ~KLCSSHTMLComment() override;

    // Takes what a sheet holds at its top: text, media queries and rules.
    void childAdded(KLXMLComplexElement* child) override;
    void write(std::ostream& out) override;
};
