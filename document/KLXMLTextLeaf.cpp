// KLXMLTextLeaf: text between a fixed opening and closing. One thread per tree.
#include "document/KLXMLTextLeaf.h"

KLXMLTextLeaf::KLXMLTextLeaf(const std::string& name, const std::string& text, const char* opening,
                             const char* closing)
    : KLXMLGenericElement(name, 0), text_(text), opening_(opening), closing_(closing)
{
}

KLXMLTextLeaf::~KLXMLTextLeaf() = default;

void KLXMLTextLeaf::write(std::ostream& out)
{
    beforeWrite(out);
    out << opening_ << text_ << closing_;
}

const std::string& KLXMLTextLeaf::text() const { return text_; }
