// KLXMLDoubleKLAttribute: number plus set flag, C conventions whatever the
// locale. Used by whichever single thread owns the element.
#include "document/KLXMLDoubleKLAttribute.h"

#include "core/KLException.h"
#include "core/KLGlobals.h"
#include "document/KLNumberText.h"

KLXMLDoubleKLAttribute::KLXMLDoubleKLAttribute() = default;

KLXMLDoubleKLAttribute::~KLXMLDoubleKLAttribute() = default;

bool KLXMLDoubleKLAttribute::isSet() const
{
    return set_;
}

void KLXMLDoubleKLAttribute::write(std::ostream& out) const
{
    if (set_)
        out << doubleText(value_);
}

const char* KLXMLDoubleKLAttribute::set(const char* text)
{
    set_ = text != nullptr;
    double parsed = 0;
    if (text == nullptr || parseDoubleText(text, parsed) != KLNumberParse::ok)
        parsed = 0;
    value_ = parsed;
    return text;
}

const std::string& KLXMLDoubleKLAttribute::set(const std::string& text)
{
    double parsed = 0;
    switch (parseDoubleText(text, parsed)) {
    case KLNumberParse::invalid:
        throw KLException("invalid stod argument", 1, "src");
    case KLNumberParse::outOfRange:
        throw KLException("stod argument out of range", 2, "src");
    case KLNumberParse::ok:
        break;
    }
    // Marked set only now, so a failed conversion leaves no stale value
    // behind a set flag.
    value_ = parsed;
    set_ = true;
    return emptyText;
}

double KLXMLDoubleKLAttribute::value() const
{
    return value_;
}
