// KLXMLStringKLAttribute: text plus set flag.
// Used by whichever single thread owns the element.
#include "document/KLXMLStringKLAttribute.h"

// A new attribute is unset with empty text, so it writes nothing.
KLXMLStringKLAttribute::KLXMLStringKLAttribute() = default;

KLXMLStringKLAttribute::~KLXMLStringKLAttribute() = default;

bool KLXMLStringKLAttribute::isSet() const
{
    return set_;
}

void KLXMLStringKLAttribute::write(std::ostream& out) const
{
    // An unset attribute writes nothing, so attributeText answers "" for it, not the default text.
    if (set_)
        out << value_;
}

const char* KLXMLStringKLAttribute::set(const char* text)
{
    // set(nullptr) clears both the flag and the text.
    set_ = text != nullptr;
    value_ = text ? text : "";
    return text;
}

const std::string& KLXMLStringKLAttribute::set(const std::string& text)
{
    set_ = true;
    value_ = text;
    return value_;
}

// The stored text is returned whether or not the attribute is set.
const std::string& KLXMLStringKLAttribute::value() const
{
    return value_;
}
