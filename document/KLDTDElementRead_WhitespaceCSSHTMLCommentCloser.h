// KLDTDElementRead_WhitespaceCSSHTMLCommentCloser: the token reader of "css_aaa_whitespace": the
// "-->" that ends an HTML comment around a style sheet; it closes the current element.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_WhitespaceCSSHTMLCommentCloser : KLDTDElementRead {
    KLDTDElementRead_WhitespaceCSSHTMLCommentCloser();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
    bool isCloser() const override;
};
