// KLXMLComplexAttributeProxy2: lets an element's attribute map list an
// attribute object that the element keeps as a member (the HTML classes).
// Every operation goes to the target; the proxy never owns it and never
// touches it when destroyed, since the member may already be gone by then.
// Used by whichever single thread owns the element.
#pragma once

#include "document/KLXMLComplexAttribute2.h"

class KLXMLComplexAttributeProxy2 : public KLXMLComplexAttribute2 {
public:
    explicit KLXMLComplexAttributeProxy2(KLXMLComplexAttribute2& target);
    ~KLXMLComplexAttributeProxy2() override;

    bool isSet() const override;
    void write(std::ostream& out) const override;
    const char* set(const char* text) override;
    const std::string& set(const std::string& text) override;
    KLXMLComplexAttribute2& target() const;

private:
    KLXMLComplexAttribute2& target_;
};
