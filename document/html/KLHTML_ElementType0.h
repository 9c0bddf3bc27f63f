// KLHTML_ElementType0: type class of the ordinary HTML tags.
// Made only as a base of the tag classes, which construct the shared
// element base themselves. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_ElementType0 : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType0() override;

protected:
    explicit KLHTML_ElementType0(const std::string& tag);
};
