// KLDTDElementRead_WhitespaceCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_WhitespaceCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_a_whitespace".
KLDTDElementRead_WhitespaceCSS::KLDTDElementRead_WhitespaceCSS() : KLDTDElementRead("css_a_whitespace")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_WhitespaceCSS::clone() const
{
    return std::make_unique<KLDTDElementRead_WhitespaceCSS>();
}

KLDTDElementRead* KLDTDElementRead_WhitespaceCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Without blanks the result is a plain null rather than failAttempt, the same as the
    // "xmlwhitespace" token.
    return kldtd::takeBlanks(cursor, text) ? this : nullptr;
}
