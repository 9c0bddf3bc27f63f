// KLHTML_Document2: HTML page root. One thread per tree.
#include "document/html/KLHTML_Document2.h"

#include "core/KLException.h"
#include "document/html/KLHTML_Doctype2.h"
#include "document/html/KLHTML_html2.h"

// The name "HTMLDocument" is never written, because write puts out only the children.
KLHTML_Document2::KLHTML_Document2() : KLHTML_BaseElement2("HTMLDocument", false, false)
{}

KLHTML_Document2::~KLHTML_Document2() = default;

void KLHTML_Document2::write(std::ostream& out)
{
    beforeWrite(out);
    writeChildren(out);
}

KLHTML_html2* KLHTML_Document2::htmlRoot()
{
    GenericList doctypes;
    // The doctype is prepended so that it is written before every other child.
    if (findGenericByName("HTMLDoctype", doctypes, -1).empty())
        prependOwned(std::make_unique<KLHTML_Doctype2>("html"));

    GenericList found;
    findGenericByName("html", found, -1);
    // A new html element is appended after any existing children; the tree owns it, and the
    // returned pointer stays valid while it is in the tree.
    if (found.empty()) {
        auto html = std::make_unique<KLHTML_html2>();
        KLHTML_html2* root = html.get();
        appendOwned(std::move(html));
        return root;
    }
    // Only the first match is used; an element named "html" of another class raises instead of
    // being wrapped.
    auto* root = dynamic_cast<KLHTML_html2*>(found.front());
    if (root == nullptr)
        throw KLException("html element is not an HTML html element", 1095, "src");
    return root;
}

KLXMLGenericElement* KLHTML_Document2::appendToHead(KLXMLComplexElement* element)
{
    // Each call goes through htmlRoot, so the doctype and html are made on the first append if the
    // page lacks them.
    return dynamic_cast<KLXMLGenericElement*>(htmlRoot()->headElement()->appendChild(element));
}

KLXMLGenericElement* KLHTML_Document2::appendToBody(KLXMLComplexElement* element)
{
    return dynamic_cast<KLXMLGenericElement*>(htmlRoot()->bodyElement()->appendChild(element));
}
