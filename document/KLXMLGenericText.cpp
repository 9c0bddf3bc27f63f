// KLXMLGenericText: a run of text of parsed XML, written as stored.
// One thread per tree.
#include "document/KLXMLGenericText.h"

KLXMLGenericText::KLXMLGenericText(const std::string& text) : KLXMLTextLeaf("xmltext", text, "", "") {}

KLXMLGenericText::~KLXMLGenericText() = default;
