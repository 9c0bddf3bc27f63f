// KLXML_Declaration2: the declaration at the head of an XML document, written
// like a processing instruction. One thread per tree.
#pragma once

#include "document/KLXML_ProcInst2.h"

class KLXML_Declaration2 : public KLXML_ProcInst2 {
public:
    explicit KLXML_Declaration2(const std::string& text);
    ~KLXML_Declaration2() override;
};
