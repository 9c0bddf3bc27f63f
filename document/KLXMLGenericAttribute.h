// KLXMLGenericAttribute: a free-text attribute value, always set. Every
// attribute read from a file or set by name on a new name is one of these.
// Used by whichever single thread owns the element.
#pragma once

#include "document/KLXMLComplexAttribute2.h"

class KLXMLGenericAttribute : public KLXMLComplexAttribute2 {
public:
    explicit KLXMLGenericAttribute(const std::string& value);
    ~KLXMLGenericAttribute() override;

    bool isSet() const override;
    void write(std::ostream& out) const override;
    const char* set(const char* text) override;
    const std::string& set(const std::string& text) override;

private:
    std::string value_;
};
