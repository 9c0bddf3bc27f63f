// KLCSSMediaQuery: an at-rule block of a style sheet (a media query) as a
// node of the element tree, written "query{...}". One thread per tree.
#pragma once

#include "document/KLXMLComplexElement.h"

class KLCSSMediaQuery : public KLXMLComplexElement {
public:
    explicit KLCSSMediaQuery(const std::string& query);
    ~KLCSSMediaQuery() override;

    // Takes text, HTML comment wrappers and rules; declarations belong in a rule.
    void childAdded(KLXMLComplexElement* child) override;
    void write(std::ostream& out) override;
    const std::string& query() const;

private:
    std::string query_;
};
