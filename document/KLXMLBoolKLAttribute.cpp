// KLXMLBoolKLAttribute: bool plus set flag.
// Used by whichever single thread owns the element.
#include "document/KLXMLBoolKLAttribute.h"

#include "core/KLGlobals.h"
#include "core/KLTextUtilities.h"
#include "document/KLNumberText.h"

namespace {

bool boolFromText(const std::string& text)
{
    // Example: "2" and "1abc" give true, because trailing text is ignored; " -0" gives false;
    // "yes" is no integer and not "true", so it gives false.
    long long number = 0;
    if (parseIntegerText(text, number) == KLNumberParse::ok)
        return number != 0;
    return asciiLowerCase(text) == "true";
}

} // namespace

KLXMLBoolKLAttribute::KLXMLBoolKLAttribute() = default;

KLXMLBoolKLAttribute::~KLXMLBoolKLAttribute() = default;

bool KLXMLBoolKLAttribute::isSet() const
{
    return set_;
}

void KLXMLBoolKLAttribute::write(std::ostream& out) const
{
    if (set_)
        out << (value_ ? "1" : "0");
}

const char* KLXMLBoolKLAttribute::set(const char* text)
{
    // A null text clears both the flag and the value, so write() outputs nothing.
    set_ = text != nullptr;
    value_ = text != nullptr && boolFromText(text);
    return text;
}

const std::string& KLXMLBoolKLAttribute::set(const std::string& text)
{
    // The string form always marks the attribute set, even for an empty text, which reads as
    // false.
    set_ = true;
    value_ = boolFromText(text);
    return emptyText;
}

void KLXMLBoolKLAttribute::setValue(bool value)
{
    value_ = value;
    set_ = true;
}

bool KLXMLBoolKLAttribute::value() const
{
    return value_;
}
