// KLHTML_Doctype2: document type line. One thread per tree.
#include "document/html/KLHTML_Doctype2.h"

// The name "HTMLDoctype" is what KLHTML_Document2::htmlRoot searches for to tell whether a page
// already has a doctype.
KLHTML_Doctype2::KLHTML_Doctype2(const std::string& text) : KLXMLGenericElement("HTMLDoctype", 1), text_(text)
{}

KLHTML_Doctype2::~KLHTML_Doctype2() = default;

// The text goes out unescaped, with no children and no end tag; for example, "html" gives
// "<!DOCTYPE html>".
void KLHTML_Doctype2::write(std::ostream& out)
{
    beforeWrite(out);
    out << "<!DOCTYPE " << text_ << ">\n";
}

const std::string& KLHTML_Doctype2::text() const
{
    return text_;
}
