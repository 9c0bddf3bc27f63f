// KLXMLGenericText: a run of text. One thread per tree.
#include "document/KLXMLGenericText.h"

#include "document/KLXMLEscape.h"

KLXMLGenericText::KLXMLGenericText(const std::string& text) : KLXMLTextLeaf("xmltext", text, "", "") {}

KLXMLGenericText::~KLXMLGenericText() = default;

void KLXMLGenericText::write(std::ostream& out)
{
    beforeWrite(out);
    writeNodeText(out, text());
}
