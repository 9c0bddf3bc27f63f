// KLDTDElementRead_RuleCSS: the token reader of "css_e_rule": a rule's selector up to its "{".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_RuleCSS : KLDTDElementRead {
    KLDTDElementRead_RuleCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
