// KLXML_Comment2: a comment of parsed XML.
// One thread per tree.
#include "document/KLXML_Comment2.h"

namespace {
const std::string& fixedName()
{
    static const std::string name = "comment";
    return name;
}
} // namespace

KLXML_Comment2::KLXML_Comment2(const std::string& text) : KLXMLTextLeaf(KLElementText::constant(fixedName()), text)
{}

const char* KLXML_Comment2::markupOpening() const
{
    return "<!--";
}

const char* KLXML_Comment2::markupClosing() const
{
    return "-->";
}

KLXML_Comment2::~KLXML_Comment2() = default;
