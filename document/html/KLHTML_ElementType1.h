// KLHTML_ElementType1: type class of the HTML tags whose end tag HTML 4 lets one leave out (the writer still writes
// it). Made only as a base of the tag classes, which construct the shared element base themselves. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_ElementType1 : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType1() override;

protected:
    explicit KLHTML_ElementType1(const std::string& tag);
};
