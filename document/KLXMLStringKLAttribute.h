// KLXMLStringKLAttribute: a text value with a set flag; written only once set
// (then also when empty). The HTML classes keep their named attributes as
// these. Used by whichever single thread owns the element.
#pragma once

#include "document/KLXMLComplexAttribute2.h"

class KLXMLStringKLAttribute : public KLXMLComplexAttribute2 {
public:
    KLXMLStringKLAttribute();
    ~KLXMLStringKLAttribute() override;

    bool isSet() const override;
    void write(std::ostream& out) const override;
    // A null text unsets the attribute; any other text (also "") sets it.
    const char* set(const char* text) override;
    const std::string& set(const std::string& text) override;
    virtual const std::string& value() const;

private:
    std::string value_;
    bool set_ = false;
};
