// KLXMLGenericWhitespace: white space between the elements of parsed XML, written back where it stood.
// One thread per tree.
#pragma once

#include "document/KLXMLTextLeaf.h"

class KLXMLGenericWhitespace : public KLXMLTextLeaf {
public:
    explicit KLXMLGenericWhitespace(const std::string& text);
    ~KLXMLGenericWhitespace() override;
};
