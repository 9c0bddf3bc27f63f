// KLXMLDoubleKLAttribute: a number value with a set flag, written in the
// standard stream form (six significant digits). Used by the progress tag.
// Used by whichever single thread owns the element.
#pragma once

#include "document/KLXMLComplexAttribute2.h"

class KLXMLDoubleKLAttribute : public KLXMLComplexAttribute2 {
public:
    KLXMLDoubleKLAttribute();
    ~KLXMLDoubleKLAttribute() override;

    bool isSet() const override;
    void write(std::ostream& out) const override;
    // Lenient: a null text unsets, "" or a text that is no number gives 0.
    const char* set(const char* text) override;
    // Strict: a text that is no number raises KLException "invalid stod
    // argument", one out of range "stod argument out of range"; value and
    // flag then stay as they were.
    const std::string& set(const std::string& text) override;

    double value() const;

private:
    double value_ = 0;
    bool set_ = false;
};
