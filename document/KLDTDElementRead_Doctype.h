// KLDTDElementRead_Doctype: the token reader of "htmldoctype": the HTML doctype "<!DOCTYPE " ...
// ">" (case-sensitive); the text is what follows the prefix.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_Doctype : KLDTDElementRead {
    KLDTDElementRead_Doctype();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
    // Whether the next byte continues the prefix at the length of the text read so far.
    bool matchesPrefixAt(int c) const;

    std::string prefix = "<!DOCTYPE ";
};
