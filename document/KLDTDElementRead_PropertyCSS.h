// KLDTDElementRead_PropertyCSS: the token reader of "css_f_property": one declaration, ending with
// ";" or before "}".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_PropertyCSS : KLDTDElementRead {
    KLDTDElementRead_PropertyCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
