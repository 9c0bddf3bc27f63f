// KLCSSRule: a CSS rule (selector and declarations) as a node of the element
// tree, written "selector{...}". It steers the reader to read its content as
// declarations. One thread per tree.
#pragma once

#include "document/KLXMLComplexElement.h"

class KLCSSRule : public KLXMLComplexElement {
public:
    explicit KLCSSRule(const std::string& selector);
    ~KLCSSRule() override;

    // Takes text, HTML comment wrappers and declarations.
    void childAdded(KLXMLComplexElement* child) override;
    // A non-empty name is stored and "cssRule" answered; an empty one reads
    // the stored name back.
    const std::string& contentDtd(const std::string& dtdName) override;
    void write(std::ostream& out) override;
    const std::string& selector() const;

private:
    std::string selector_;
};
