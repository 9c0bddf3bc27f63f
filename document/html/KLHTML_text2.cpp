// KLHTML_text2: HTML text node. One thread per tree.
#include "document/html/KLHTML_text2.h"

#include "document/KLXMLEscape.h"

// Delegates with an empty string, so both constructors share the setKind(0) call.
KLHTML_text2::KLHTML_text2() : KLHTML_text2(std::string())
{}

KLHTML_text2::KLHTML_text2(const std::string& text) : KLHTML_BaseElement2("xmltext", true, false), text_(text)
{
    setKind(0);
}

KLHTML_text2::~KLHTML_text2() = default;

void KLHTML_text2::writeText(std::ostream& out)
{
    out << text_;
}

void KLHTML_text2::write(std::ostream& out)
{
    beforeWrite(out);
    // writeText puts text_ out as it is, while write goes through beforeWrite and writeNodeText;
    // both use the same stored string.
    writeNodeText(out, text_);
}

bool KLHTML_text2::isTextNode() const
{
    return true;
}

void KLHTML_text2::appendText(const std::string& text)
{
    // Text joins the same string, so appending "a" then "b" leaves one node holding "ab".
    text_ += text;
}

const std::string& KLHTML_text2::text() const
{
    return text_;
}
