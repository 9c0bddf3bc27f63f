// KLXML_ProcInst2: a processing instruction of parsed XML.
// One thread per tree.
#include "document/KLXML_ProcInst2.h"

KLXML_ProcInst2::KLXML_ProcInst2(const std::string& text) : KLXMLTextLeaf("procinst", text, "<?", "?>") {}

KLXML_ProcInst2::~KLXML_ProcInst2() = default;
