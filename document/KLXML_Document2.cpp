// KLXML_Document2: document root. One thread per tree.
#include "document/KLXML_Document2.h"

KLXML_Document2::KLXML_Document2() : KLXMLGenericElement("xmldocument", 0)
{}

KLXML_Document2::~KLXML_Document2() = default;

void KLXML_Document2::write(std::ostream& out)
{
    beforeWrite(out);
    writeChildren(out);
}
