// KLXMLGenericAttribute: free text, written as stored, also when empty.
// Used by whichever single thread owns the element.
#include "document/KLXMLGenericAttribute.h"

KLXMLGenericAttribute::KLXMLGenericAttribute(const std::string& value) : value_(value)
{}

KLXMLGenericAttribute::~KLXMLGenericAttribute() = default;

bool KLXMLGenericAttribute::isSet() const
{
    return true;
}

void KLXMLGenericAttribute::write(std::ostream& out) const
{
    out << value_;
}

const char* KLXMLGenericAttribute::set(const char* text)
{
    value_ = text ? text : "";
    return text;
}

const std::string& KLXMLGenericAttribute::set(const std::string& text)
{
    value_ = text;
    return value_;
}
