// The HTML tag factory: see the header. Runs on the reader's thread.
#include "document/html/KLHTMLTagFactory.h"

#include <memory>

#include "document/KLDTD.h"
#include "document/KLXMLGenericElement.h"
#include "document/html/KLHTMLTags.h"

void registerHtmlElements(KLDTD& dtd)
{
#define KL_REGISTER_TAG_FACTORY(tag, arguments, ...)                                                                   \
    dtd.tagFactories[#tag] = [](const std::string&) -> KLXMLComplexElement* { return new KLHTML_##tag##2 arguments; };
    KL_HTML_TAGS(KL_REGISTER_TAG_FACTORY)
#undef KL_REGISTER_TAG_FACTORY
#define KL_REGISTER_VOID_TAG(tag) dtd.voidElementNames.insert(#tag);
    KL_HTML_VOID_TAGS(KL_REGISTER_VOID_TAG)
#undef KL_REGISTER_VOID_TAG
}

KLXMLGenericElement* createHtmlElement(const std::string& tagName, KLDTD& dtd)
{
    const auto factory = dtd.tagFactories.find(tagName);
    if (factory != dtd.tagFactories.end()) {
        std::unique_ptr<KLXMLComplexElement> made(factory->second(std::string()));
        if (auto* element = dynamic_cast<KLXMLGenericElement*>(made.get())) {
            made.release();
            return element;
        }
        // Not an element with attributes: freed here, a plain one stands in.
    }
    return new KLXMLGenericElement(tagName, 1);
}
