// KLDTDElementRead_MediaQueryCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_MediaQueryCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_d_mediaquery".
KLDTDElementRead_MediaQueryCSS::KLDTDElementRead_MediaQueryCSS() : KLDTDElementRead("css_d_mediaquery")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_MediaQueryCSS::clone() const
{
    return std::make_unique<KLDTDElementRead_MediaQueryCSS>();
}

KLDTDElementRead* KLDTDElementRead_MediaQueryCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Only "@" starts this token; any other byte returns null with nothing taken.
    if (cursor.peek() != '@')
        return nullptr;
    // A false result from takeUpToBrace ends the attempt through failAttempt, not with a plain
    // null.
    return kldtd::takeUpToBrace(cursor, text) ? this : kldtd::failAttempt(cursor);
}
