// KLXML_Document2: the root of a parsed or stored XML document; it has no
// tag of its own and writes its children one after another.
// One thread per tree.
#pragma once

#include "document/KLXMLGenericElement.h"

class KLXML_Document2 : public KLXMLGenericElement {
public:
    KLXML_Document2();
    ~KLXML_Document2() override;
    void write(std::ostream& out) override;
};
