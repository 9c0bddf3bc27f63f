// KLXML_Declaration2: an XML declaration. One thread per tree.
#include "document/KLXML_Declaration2.h"

KLXML_Declaration2::KLXML_Declaration2(const std::string& text) : KLXML_ProcInst2(text)
{}

KLXML_Declaration2::~KLXML_Declaration2() = default;
