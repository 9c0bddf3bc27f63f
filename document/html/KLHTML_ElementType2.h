// KLHTML_ElementType2: type class of the void HTML tags: a leaf, written as one tag, refusing children.
// Made only as a base of the tag classes, which construct the shared
// element base themselves. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"

class KLHTML_ElementType2 : public virtual KLHTML_BaseElement2 {
public:
    ~KLHTML_ElementType2() override;

protected:
    explicit KLHTML_ElementType2(const std::string& tag);
};
