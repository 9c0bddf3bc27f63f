// KLXMLTextLeaf: the shape shared by the leaf nodes of parsed XML (text,
// whitespace, comment, processing instruction): an inline element holding one
// text, written between a fixed opening and closing. One thread per tree.
#pragma once

#include "document/KLXMLGenericElement.h"

class KLXMLTextLeaf : public KLXMLGenericElement {
public:
    ~KLXMLTextLeaf() override;
    void write(std::ostream& out) override;
    const std::string& text() const;

protected:
    KLXMLTextLeaf(const std::string& name, const std::string& text, const char* opening, const char* closing);

private:
    std::string text_;
    const char* opening_; // static texts
    const char* closing_;
};
