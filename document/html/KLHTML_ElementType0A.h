// KLHTML_ElementType0A: mixin of the HTML tags that take text directly
// (body, button, div, form, h2, label, p, progress, span): each addText
// appends one new text child. Made only as a base of the tag classes.
// One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

#include <memory>
#include <sstream>

class KLHTML_text2;

class KLHTML_ElementType0A : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType0A() override;
    // Appends a text child holding exactly text.
    KLHTML_text2* addText(const std::string& text);
    // Appends a text child with what is pending (or the empty text) and
    // drops the pending text.
    KLHTML_text2* flushText();

protected:
    explicit KLHTML_ElementType0A(const std::string& tag);

private:
    std::unique_ptr<std::ostringstream> pending_;
};
