// KLCSSProperty: one CSS declaration. One thread per tree.
#include "document/KLCSSProperty.h"

#include "core/KLException.h"
#include "core/KLTextUtilities.h"

namespace {
// What a declaration may carry around its name and value.
const std::string declarationPadding = " ;\n\t\r";
} // namespace

KLCSSProperty::KLCSSProperty(const std::string& text, bool named) : KLXMLComplexElement("cssproperty", false, true)
{
    // The empty test runs before trimming, so a name made only of padding passes and leaves an
    // empty name.
    if (named) {
        if (text.empty())
            throw KLException("CSS property must have a name", 962, "src");
        propertyName_ = trim(text, declarationPadding);
        return;
    }
    // The split is at the first colon, so "background: url(a:b)" keeps "url(a:b)" whole as the
    // value.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw KLException("CSS property not well formed (missing ':').", 969, "src");
    // The name loses only blanks, so a tab or line end before the colon stays in the name. The
    // value loses the whole padding set: " color : red ;\n" gives "color" and "red".
    propertyName_ = trim(text.substr(0, colon), " ");
    value_ = trim(text.substr(colon + 1), declarationPadding);
}

KLCSSProperty::~KLCSSProperty() = default;

void KLCSSProperty::childAdded(KLXMLComplexElement*)
{
    throw KLException("no childs possible", 984, "src");
}

void KLCSSProperty::write(std::ostream& out)
{
    // A declaration still waiting for setValue writes nothing, and beforeWrite is not called
    // either.
    if (value_.empty())
        return;
    beforeWrite(out);
    // There is no line end after the ";", so declarations written in a row follow each other
    // directly.
    out << propertyName_ << ": " << value_ << ';';
}

const std::string& KLCSSProperty::propertyName() const
{
    return propertyName_;
}

bool KLCSSProperty::hasNoValue() const
{
    return value_.empty();
}

void KLCSSProperty::setValue(const std::string& value)
{
    value_ = value;
}
