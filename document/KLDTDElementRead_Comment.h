// KLDTDElementRead_Comment: the token reader of "xmlcomment": a comment; the text is what lies
// between "<!--" and "-->".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_Comment : KLDTDElementRead {
    KLDTDElementRead_Comment();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
