// KLHTML_text2: the text node of HTML trees: an inline leaf written as its
// bare text (never its attributes). One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_text2 : public KLHTML_BaseElement2 {
public:
    KLHTML_text2();
    explicit KLHTML_text2(const std::string& text);
    ~KLHTML_text2() override;

    void writeText(std::ostream& out) override;
    void write(std::ostream& out) override;
    bool isTextNode() const override;
    virtual void appendText(const std::string& text);
    const std::string& text() const;

private:
    std::string text_;
};
