// KLDTDElementRead_Text: the token reader of "xmltext": one word of text, up to "<", a blank or the
// end of input.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_Text : KLDTDElementRead {
    KLDTDElementRead_Text();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
