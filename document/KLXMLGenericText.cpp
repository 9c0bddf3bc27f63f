// KLXMLGenericText: a run of text. One thread per tree.
#include "document/KLXMLGenericText.h"

#include "document/KLXMLEscape.h"

namespace {
const std::string& fixedName()
{
    static const std::string name = "xmltext";
    return name;
}
} // namespace

KLXMLGenericText::KLXMLGenericText(const std::string& text) : KLXMLTextLeaf(KLElementText::constant(fixedName()), text)
{}

KLXMLGenericText::~KLXMLGenericText() = default;

void KLXMLGenericText::write(std::ostream& out)
{
    beforeWrite(out);
    writeNodeText(out, text());
}
