// KLXML_Comment2: a comment of parsed XML.
// One thread per tree.
#pragma once

#include "document/KLXMLTextLeaf.h"

class KLXML_Comment2 : public KLXMLTextLeaf {
public:
    explicit KLXML_Comment2(const std::string& text);
    ~KLXML_Comment2() override;

protected:
    const char* markupOpening() const override;
    const char* markupClosing() const override;
};
