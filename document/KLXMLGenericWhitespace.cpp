// KLXMLGenericWhitespace: white space between the elements of parsed XML, written back where it stood.
// One thread per tree.
#include "document/KLXMLGenericWhitespace.h"

KLXMLGenericWhitespace::KLXMLGenericWhitespace(const std::string& text) : KLXMLTextLeaf("xmlwhitespace", text, "", "") {}

KLXMLGenericWhitespace::~KLXMLGenericWhitespace() = default;
