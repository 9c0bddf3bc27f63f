// KLDTDElementRead_WhitespaceCSSHTMLComment: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_WhitespaceCSSHTMLComment.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_aa_whitespace".
KLDTDElementRead_WhitespaceCSSHTMLComment::KLDTDElementRead_WhitespaceCSSHTMLComment()
    : KLDTDElementRead("css_aa_whitespace")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_WhitespaceCSSHTMLComment::clone() const
{
    return std::make_unique<KLDTDElementRead_WhitespaceCSSHTMLComment>();
}

KLDTDElementRead* KLDTDElementRead_WhitespaceCSSHTMLComment::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // The token's text is left as beginAttempt set it; only the literal "<!--" is taken. A
    // mismatch goes through failAttempt.
    return kldtd::takeLiteral(cursor, "<!--") ? this : kldtd::failAttempt(cursor);
}
