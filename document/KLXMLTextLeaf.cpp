// KLXMLTextLeaf: text between a fixed opening and closing. One thread per tree.
#include "document/KLXMLTextLeaf.h"

#include <utility>

KLXMLTextLeaf::KLXMLTextLeaf(KLElementText name, const std::string& text)
    : KLXMLGenericElement(std::move(name), 0), text_(text)
{}

KLXMLTextLeaf::~KLXMLTextLeaf() = default;

void KLXMLTextLeaf::write(std::ostream& out)
{
    beforeWrite(out);
    out << markupOpening() << text_ << markupClosing();
}

const char* KLXMLTextLeaf::markupOpening() const
{
    return "";
}

const char* KLXMLTextLeaf::markupClosing() const
{
    return "";
}

const std::string& KLXMLTextLeaf::text() const
{
    return text_;
}
