// KLXMLGenericText: a run of text of parsed XML, written as stored.
// One thread per tree.
#pragma once

#include "document/KLXMLTextLeaf.h"

class KLXMLGenericText : public KLXMLTextLeaf {
public:
    explicit KLXMLGenericText(const std::string& text);
    ~KLXMLGenericText() override;
};
