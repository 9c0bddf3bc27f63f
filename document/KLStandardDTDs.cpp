// The five DTDs: see the header. Runs on the thread of the reader being built.
#include "document/KLStandardDTDs.h"

#include <memory>

#include "document/KLDTDElementRead_Comment.h"
#include "document/KLDTDElementRead_Element.h"
#include "document/KLDTDElementRead_ProcInst.h"
#include "document/KLDTDElementRead_Text.h"
#include "document/KLDTDElementRead_WhitespaceText.h"
#include "document/KLXMLGenericElement.h"
#include "document/KLXMLGenericText.h"
#include "document/KLXMLGenericWhitespace.h"
#include "document/KLXML_Comment2.h"
#include "document/KLXML_ProcInst2.h"

namespace {

// A factory that makes a node of class Node from the token's text.
template <typename Node>
KLElementFactory_t textNode()
{
    return [](const std::string& text, KLDTD&) -> KLXMLComplexElement* { return new Node(text); };
}

KLDTD& entry(std::map<std::string, KLDTD>& table, const std::string& name)
{
    KLDTD& dtd = table[name];
    dtd.name = name;
    return dtd;
}

}  // namespace

void buildStandardDtds(std::map<std::string, KLDTD>& table)
{
    KLDTD& xml = entry(table, "xml");
    xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_Comment>()), textNode<KLXML_Comment2>());
    xml.addContainer(xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_Element>()),
                                    [](const std::string& text, KLDTD&) -> KLXMLComplexElement* {
                                        return new KLXMLGenericElement(text, 1);
                                    }));
    xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_ProcInst>()), textNode<KLXML_ProcInst2>());
    xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_Text>()), textNode<KLXMLGenericText>());
    xml.addFactory(xml.addTokenReader(std::make_unique<KLDTDElementRead_WhitespaceText>()),
                   textNode<KLXMLGenericWhitespace>());
}
