// KLStyleAttribute: the value of an HTML element's "style" attribute: CSS
// declarations by property name, parsed from "name: value; ..." and written
// back as "name: value;" one after another. Each HTML element holds one as a
// member. One thread per tree.
#pragma once

#include "document/KLCSSProperty.h"
#include "document/KLXMLComplexAttribute2.h"

#include <map>
#include <memory>
#include <string>

class KLStyleAttribute : public KLXMLComplexAttribute2 {
public:
    KLStyleAttribute();
    ~KLStyleAttribute() override;

    // Set once it holds any declaration.
    bool isSet() const override;
    // The declarations that have a value, in name order, without separator.
    void write(std::ostream& out) const override;
    // A null or empty text changes nothing.
    const char* set(const char* text) override;
    // Adds the declarations of text; a piece that is not "name:value"
    // raises "style syntax wrong at: >text< " after the pieces before it
    // were entered.
    const std::string& set(const std::string& text) override;
    virtual const std::string& parse(const std::string& text);
    // The declaration under name, made without a value when missing. The
    // attribute keeps owning it: never link it into a tree.
    virtual KLCSSProperty* property(const std::string& name);

private:
    std::map<std::string, std::shared_ptr<KLCSSProperty>> properties_;
};
