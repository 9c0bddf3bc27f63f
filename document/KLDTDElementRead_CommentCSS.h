// KLDTDElementRead_CommentCSS: the token reader of "css_c_comment": a CSS comment, kept whole with
// "/*" and "*/".
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_CommentCSS : KLDTDElementRead {
    KLDTDElementRead_CommentCSS();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
};
