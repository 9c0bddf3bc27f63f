// KLDTDElementRead_MediaQueryCSS: the token reader of "css_d_mediaquery": an at-rule head from "@"
// up to its "{".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_MediaQueryCSS : KLDTDElementRead {
    KLDTDElementRead_MediaQueryCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
