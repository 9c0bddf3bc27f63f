// KLXMLComplexAttribute2: the attribute base; holds no value of its own.
// Used by whichever single thread owns the element.
#include "document/KLXMLComplexAttribute2.h"

#include "core/KLGlobals.h"

KLXMLComplexAttribute2::~KLXMLComplexAttribute2() = default;

bool KLXMLComplexAttribute2::isSet() const
{
    return true;
}

void KLXMLComplexAttribute2::write(std::ostream&) const
{}

const char* KLXMLComplexAttribute2::set(const char* text)
{
    return text;
}

const std::string& KLXMLComplexAttribute2::set(const std::string&)
{
    return emptyText;
}
