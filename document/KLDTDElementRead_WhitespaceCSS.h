// KLDTDElementRead_WhitespaceCSS: the token reader of "css_a_whitespace": a run of blanks between
// CSS parts.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_WhitespaceCSS : KLDTDElementRead {
    KLDTDElementRead_WhitespaceCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
