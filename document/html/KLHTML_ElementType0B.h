// KLHTML_ElementType0B: marker mixin of body, button, div, form and p.
// Made only as a base of the tag classes, which construct the shared
// element base themselves. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_ElementType0B : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType0B() override;

protected:
    explicit KLHTML_ElementType0B(const std::string& tag);
};
