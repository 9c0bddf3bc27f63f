// KLCSSProperty: one CSS declaration (name and value) as a node of the
// element tree. Made by the reader inside CSS rules and by the style
// attribute of HTML elements; written in the normalised form "name: value;".
// One thread per tree.
#pragma once

#include "document/KLXMLComplexElement.h"

class KLCSSProperty : public KLXMLComplexElement {
public:
    // named: text is the property name alone, the value starts empty.
    // Otherwise text is a declaration "name: value;" split at the first ":".
    KLCSSProperty(const std::string& text, bool named);
    ~KLCSSProperty() override;

    // A declaration takes no children.
    void childAdded(KLXMLComplexElement* child) override;
    // Nothing at all while the value is empty.
    void write(std::ostream& out) override;

    virtual const std::string& propertyName() const;
    virtual bool hasNoValue() const;
    virtual void setValue(const std::string& value);

private:
    std::string propertyName_;
    std::string value_;
};
