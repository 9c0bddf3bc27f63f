// KLHTML_progress2: the progress tag; carries the numbers value and max.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"
#include "document/KLXMLDoubleKLAttribute.h"

class KLHTML_progress2 : public KLHTMLTag<KLHTML_ElementType0, KLHTML_ElementType0A> {
public:
    KLHTML_progress2();
    ~KLHTML_progress2() override;

private:
    KLXMLDoubleKLAttribute value_;
    KLXMLDoubleKLAttribute max_;
};
