// KLHTML_Doctype2: the document type line of an HTML page, written
// "<!DOCTYPE text>" and a line feed. One thread per tree.
#pragma once

#include "document/KLXMLGenericElement.h"

class KLHTML_Doctype2 : public KLXMLGenericElement {
public:
    explicit KLHTML_Doctype2(const std::string& text);
    ~KLHTML_Doctype2() override;
    void write(std::ostream& out) override;
    const std::string& text() const;

private:
    std::string text_;
};
