// KLDTDElementRead_ProcInst: the token reader of "xmlprocinst": a processing instruction; the text
// is what lies between "<?" and "?>".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_ProcInst : KLDTDElementRead {
    KLDTDElementRead_ProcInst();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
