// KLXML_Comment2: a comment of parsed XML.
// One thread per tree.
#include "document/KLXML_Comment2.h"

KLXML_Comment2::KLXML_Comment2(const std::string& text) : KLXMLTextLeaf("comment", text, "<!--", "-->") {}

KLXML_Comment2::~KLXML_Comment2() = default;
