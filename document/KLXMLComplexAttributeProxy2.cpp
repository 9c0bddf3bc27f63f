// KLXMLComplexAttributeProxy2: forwards to an attribute it does not own.
// Used by whichever single thread owns the element.
#include "document/KLXMLComplexAttributeProxy2.h"

KLXMLComplexAttributeProxy2::KLXMLComplexAttributeProxy2(KLXMLComplexAttribute2& target) : target_(target)
{}

KLXMLComplexAttributeProxy2::~KLXMLComplexAttributeProxy2() = default;

bool KLXMLComplexAttributeProxy2::isSet() const
{
    return target_.isSet();
}

void KLXMLComplexAttributeProxy2::write(std::ostream& out) const
{
    target_.write(out);
}

const char* KLXMLComplexAttributeProxy2::set(const char* text)
{
    return target_.set(text);
}

const std::string& KLXMLComplexAttributeProxy2::set(const std::string& text)
{
    return target_.set(text);
}

KLXMLComplexAttribute2& KLXMLComplexAttributeProxy2::target() const
{
    return target_;
}
