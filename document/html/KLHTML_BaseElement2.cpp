// KLHTML_BaseElement2: the HTML element base. One thread per tree.
#include "document/html/KLHTML_BaseElement2.h"

#include "core/KLTextUtilities.h"
#include "document/KLXMLEscape.h"

#include <sstream>

// This is the only base initialiser that runs for a tag class: the type and mixin bases also name
// the shared virtual base, but only the most derived class's initialiser counts.
KLHTML_BaseElement2::KLHTML_BaseElement2(const std::string& name, bool leaf, bool selfClosing)
    : KLXMLGenericElement(name, 1)
{
    setLeaf(leaf);
    // Not derived from the leaf flag: an empty HTML element keeps its end tag.
    setSelfClosing(selfClosing);
}

// Calling common() here creates the three members, so the proxies in the map refer to members that
// already exist.
void KLHTML_BaseElement2::attachMemberAttributes()
{
    CommonAttributes& attributes = common();
    attachAttribute("id", attributes.id);
    attachAttribute("class", attributes.classNames);
    attachAttribute("style", attributes.style);
}

// Creates the attributes on the first call only; later calls return the same object, so references
// from idAttribute and the others stay valid while the element lives.
KLHTML_BaseElement2::CommonAttributes& KLHTML_BaseElement2::common()
{
    if (!common_)
        common_ = std::make_unique<CommonAttributes>();
    return *common_;
}

KLHTML_BaseElement2::~KLHTML_BaseElement2() = default;

// Goes through the virtual write, so subclasses that override write (the doctype, the document)
// give their own form here.
std::string KLHTML_BaseElement2::toHtml()
{
    std::ostringstream out;
    write(out);
    return out.str();
}

std::string KLHTML_BaseElement2::toJavaScript()
{
    std::ostringstream script;
    script << "{\nvar newelem = document.createElement('" << escapeJavaScript(name()) << "');\n";
    // Attributes that are null or not set are skipped, so only set values become setAttribute
    // calls; each value is written by its attribute and then escaped.
    for (const auto& [attributeName, object] : attributes()) {
        if (!object || !object->isSet())
            continue;
        std::ostringstream value;
        object->write(value);
        script << "newelem.setAttribute('" << escapeJavaScript(attributeName) << "','" << escapeJavaScript(value.str())
               << "');\n";
    }
    // The children go to a stream of their own so that all their markup can be escaped as one
    // double-quoted innerHTML string.
    std::ostringstream children;
    escapeTextNodesIn(children);
    writeChildren(children);
    script << "newelem.innerHTML=\"" << escapeJavaScript(children.str()) << "\";\n";
    script << "document.appendChild(newelem);\n }";
    return script.str();
}

KLXMLStringKLAttribute& KLHTML_BaseElement2::idAttribute()
{
    return common().id;
}

KLXMLStringKLAttribute& KLHTML_BaseElement2::classAttribute()
{
    return common().classNames;
}

KLStyleAttribute& KLHTML_BaseElement2::styleAttribute()
{
    return common().style;
}

// An empty value changes nothing, so the attribute keeps whatever it held before.
void KLHTML_BaseElement2::setWhenGiven(KLXMLStringKLAttribute& attribute, const std::string& value)
{
    if (!value.empty())
        attribute.set(value);
}
