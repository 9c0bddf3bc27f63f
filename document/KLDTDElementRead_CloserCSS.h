// KLDTDElementRead_CloserCSS: the token reader of "css_b_closer": the "}" that ends a rule or a
// media query.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_CloserCSS : KLDTDElementRead {
    KLDTDElementRead_CloserCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
    bool isCloser() const override;
};
