// KLDTDElementRead_WhitespaceText: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_WhitespaceText.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "xmlwhitespace".
KLDTDElementRead_WhitespaceText::KLDTDElementRead_WhitespaceText() : KLDTDElementRead("xmlwhitespace")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_WhitespaceText::clone() const
{
    return std::make_unique<KLDTDElementRead_WhitespaceText>();
}

KLDTDElementRead* KLDTDElementRead_WhitespaceText::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // The text gets the blanks that takeBlanks stored. A false result returns null rather than
    // going through failAttempt.
    return kldtd::takeBlanks(cursor, text) ? this : nullptr;
}
