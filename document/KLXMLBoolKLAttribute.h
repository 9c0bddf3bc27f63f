// KLXMLBoolKLAttribute: a bool value with a set flag, written "1" or "0".
// Used by the option tag for "selected". Used by whichever single thread
// owns the element.
#pragma once

#include "document/KLXMLComplexAttribute2.h"

class KLXMLBoolKLAttribute : public KLXMLComplexAttribute2 {
public:
    KLXMLBoolKLAttribute();
    ~KLXMLBoolKLAttribute() override;

    bool isSet() const override;
    void write(std::ostream& out) const override;
    // A null text unsets; "" gives false.
    const char* set(const char* text) override;
    // A leading integer decides (non-zero is true); without one, only the
    // text "true" in any case is true.
    const std::string& set(const std::string& text) override;
    void setValue(bool value);
    bool value() const;

private:
    bool value_ = false;
    bool set_ = false;
};
