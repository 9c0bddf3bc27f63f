// KLDTDElementRead_WhitespaceText: the token reader of "xmlwhitespace": a run of blanks.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_WhitespaceText : KLDTDElementRead {
    KLDTDElementRead_WhitespaceText();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
