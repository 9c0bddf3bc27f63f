// KLHTML_select2: the select tag; always carries name.
// One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"

class KLHTML_select2 : public KLHTMLTag<KLHTML_ElementType0> {
public:
    // name is a plain attribute, written also when empty; id only when given.
    KLHTML_select2(const std::string& id, const std::string& name);
    ~KLHTML_select2() override;
};
