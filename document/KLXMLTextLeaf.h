// KLXMLTextLeaf: the shape shared by the leaf nodes of parsed XML (text,
// whitespace, comment, processing instruction): an inline element holding one
// text, written between a fixed opening and closing. A parsed document is
// mostly such leaves, so they hold nothing beyond their text: the name is a
// shared constant and the opening and closing come from the class.
// One thread per tree.
#pragma once

#include "document/KLXMLGenericElement.h"

class KLXMLTextLeaf : public KLXMLGenericElement {
public:
    ~KLXMLTextLeaf() override;
    void write(std::ostream& out) override;
    const std::string& text() const;

protected:
    // name: the class's fixed name, a constant (KLElementText::constant).
    KLXMLTextLeaf(KLElementText name, const std::string& text);
    // What write puts before and after the text; nothing here.
    virtual const char* markupOpening() const;
    virtual const char* markupClosing() const;

private:
    std::string text_;
};
