// KLHTML_BaseElement2: the base of every HTML element (the 115 tag classes,
// the HTML text node and the HTML document). A block element that holds its
// "id", "class" and "style" attributes as members and lists them in its
// attribute map through proxies, so that attributes set by name (by the
// reader) land in the members. Adds the HTML and JavaScript forms.
// One thread per tree.
#pragma once

#include "document/KLStyleAttribute.h"
#include "document/KLXMLGenericElement.h"
#include "document/KLXMLStringKLAttribute.h"

#include <memory>
#include <string>

class KLHTML_BaseElement2 : public KLXMLGenericElement {
public:
    // The tag classes pass their tag name here themselves (this is their
    // virtual base), so the name is final from the start.
    KLHTML_BaseElement2(const std::string& name, bool leaf, bool selfClosing);
    ~KLHTML_BaseElement2() override;

    // The element's markup as a string.
    virtual std::string toHtml();
    // A script block that builds the element in a browser page: names and
    // attribute values escaped for single-quoted JavaScript strings, text
    // children put in as text.
    virtual std::string toJavaScript();

    KLXMLStringKLAttribute& idAttribute();
    KLXMLStringKLAttribute& classAttribute();
    KLStyleAttribute& styleAttribute();

protected:
    // Sets a string attribute only when the value is not empty.
    static void setWhenGiven(KLXMLStringKLAttribute& attribute, const std::string& value);
    // Lists id, class and style.
    void attachMemberAttributes() override;

private:
    // The attributes every HTML element has. Made on first use: most
    // elements of a parsed page (its text above all) never use them.
    struct CommonAttributes {
        KLXMLStringKLAttribute id;
        KLXMLStringKLAttribute classNames;
        KLStyleAttribute style;
    };
    CommonAttributes& common();

    // Destroyed before the proxies in the map, which never touch them.
    std::unique_ptr<CommonAttributes> common_;
};
