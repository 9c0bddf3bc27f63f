// KLXMLGenericWhitespace: white space between the elements of parsed XML, written back where it stood.
// One thread per tree.
#include "document/KLXMLGenericWhitespace.h"

namespace {
const std::string& fixedName()
{
    static const std::string name = "xmlwhitespace";
    return name;
}
} // namespace

KLXMLGenericWhitespace::KLXMLGenericWhitespace(const std::string& text)
    : KLXMLTextLeaf(KLElementText::constant(fixedName()), text)
{}

KLXMLGenericWhitespace::~KLXMLGenericWhitespace() = default;
