// KLHTML_ElementType0C: marker mixin of body, div and p.
// Made only as a base of the tag classes, which construct the shared
// element base themselves. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_ElementType0C : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType0C() override;

protected:
    explicit KLHTML_ElementType0C(const std::string& tag);
};
