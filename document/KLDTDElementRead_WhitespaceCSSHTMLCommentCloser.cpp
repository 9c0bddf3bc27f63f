// KLDTDElementRead_WhitespaceCSSHTMLCommentCloser: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_WhitespaceCSSHTMLCommentCloser.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_aaa_whitespace".
KLDTDElementRead_WhitespaceCSSHTMLCommentCloser::KLDTDElementRead_WhitespaceCSSHTMLCommentCloser()
    : KLDTDElementRead("css_aaa_whitespace")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_WhitespaceCSSHTMLCommentCloser::clone() const
{
    return std::make_unique<KLDTDElementRead_WhitespaceCSSHTMLCommentCloser>();
}

KLDTDElementRead* KLDTDElementRead_WhitespaceCSSHTMLCommentCloser::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Only the literal "-->" is taken; a mismatch goes through failAttempt.
    return kldtd::takeLiteral(cursor, "-->") ? this : kldtd::failAttempt(cursor);
}

bool KLDTDElementRead_WhitespaceCSSHTMLCommentCloser::isCloser() const
{
    // Always a closer, unlike the element token, which decides from its text whether it is one.
    return true;
}
