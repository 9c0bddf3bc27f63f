// KLStyleAttribute: CSS declarations of a style attribute. One thread per tree.
#include "document/KLStyleAttribute.h"

#include "core/KLException.h"
#include "core/KLGlobals.h"
#include "core/KLTextUtilities.h"

KLStyleAttribute::KLStyleAttribute() = default;

KLStyleAttribute::~KLStyleAttribute() = default;

bool KLStyleAttribute::isSet() const
{
    // Declarations that property() made without a value count too, so this can be true while
    // write() outputs nothing.
    return !properties_.empty();
}

void KLStyleAttribute::write(std::ostream& out) const
{
    // The map keeps names sorted, so the output is in name order; null entries and valueless
    // declarations are skipped.
    for (const auto& [name, property] : properties_)
        if (property && !property->hasNoValue())
            property->write(out);
}

const char* KLStyleAttribute::set(const char* text)
{
    if (text != nullptr && *text != '\0')
        set(std::string(text));
    return text;
}

const std::string& KLStyleAttribute::set(const std::string& text)
{
    // Example: "color: red; margin:0" gives the pieces "color: red" and " margin:0", which are
    // rebuilt as "color:red;" and "margin:0;". A value holding its own ":" splits into three parts
    // and throws.
    for (const std::string& piece : splitString(text, ";", false)) {
        const std::vector<std::string> parts = splitString(trim(piece, " "), ":", false);
        if (parts.empty())
            continue;
        if (parts.size() != 2)
            throw KLException("style syntax wrong at: >" + text + "< ", 59, "src");
        auto property = std::make_shared<KLCSSProperty>(trim(parts[0], " ") + ":" + trim(parts[1], " ") + ";", false);
        // Keyed by the name the property parses, so a later declaration of the same name replaces
        // the earlier one.
        properties_[property->propertyName()] = std::move(property);
    }
    return emptyText;
}

const std::string& KLStyleAttribute::parse(const std::string& text)
{
    return set(text);
}

KLCSSProperty* KLStyleAttribute::property(const std::string& name)
{
    auto found = properties_.find(name);
    if (found != properties_.end())
        return found->second.get();
    // The returned pointer stays valid only until a set() of the same name replaces this entry.
    auto property = std::make_shared<KLCSSProperty>(name, true);
    KLCSSProperty* raw = property.get();
    properties_.emplace(name, std::move(property));
    return raw;
}
