// KLDTDElementRead_WhitespaceCSSHTMLComment: the token reader of "css_aa_whitespace": the "<!--"
// that opens an HTML comment around a style sheet.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_WhitespaceCSSHTMLComment : KLDTDElementRead {
    KLDTDElementRead_WhitespaceCSSHTMLComment();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
