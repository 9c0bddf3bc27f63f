// KLXML_ProcInst2: a processing instruction of parsed XML.
// One thread per tree.
#pragma once

#include "document/KLXMLTextLeaf.h"

class KLXML_ProcInst2 : public KLXMLTextLeaf {
public:
    explicit KLXML_ProcInst2(const std::string& text);
    ~KLXML_ProcInst2() override;

protected:
    const char* markupOpening() const override;
    const char* markupClosing() const override;
};
