// KLXMLGenericText: a run of text of parsed XML (and of CSS sheets), written
// as stored. One thread per tree.
#pragma once

#include "document/KLXMLTextLeaf.h"

class KLXMLGenericText : public KLXMLTextLeaf {
public:
    explicit KLXMLGenericText(const std::string& text);
    ~KLXMLGenericText() override;
    void write(std::ostream& out) override;
};
