// KLXML_ProcInst2: a processing instruction of parsed XML.
// One thread per tree.
#include "document/KLXML_ProcInst2.h"

namespace {
const std::string& fixedName()
{
    static const std::string name = "procinst";
    return name;
}
} // namespace

KLXML_ProcInst2::KLXML_ProcInst2(const std::string& text) : KLXMLTextLeaf(KLElementText::constant(fixedName()), text)
{}

const char* KLXML_ProcInst2::markupOpening() const
{
    return "<?";
}

const char* KLXML_ProcInst2::markupClosing() const
{
    return "?>";
}

KLXML_ProcInst2::~KLXML_ProcInst2() = default;
