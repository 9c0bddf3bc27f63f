// KLDTDElementRead_CloserCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_CloserCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

KLDTDElementRead_CloserCSS::KLDTDElementRead_CloserCSS() : KLDTDElementRead("css_b_closer")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_CloserCSS::clone() const
{
    // The clone starts fresh and copies neither text nor selfClosed.
    return std::make_unique<KLDTDElementRead_CloserCSS>();
}

KLDTDElementRead* KLDTDElementRead_CloserCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // No byte has been taken yet, so there is nothing to give back and failAttempt is not needed.
    if (cursor.peek() != '}')
        return nullptr;
    // The "}" stays in text because isCloser looks for it there.
    text.push_back(static_cast<char>(cursor.take()));
    return this;
}

bool KLDTDElementRead_CloserCSS::isCloser() const
{
    // Once beginAttempt has cleared text, it holds "}" only if this attempt read one.
    return !text.empty() && text[0] == '}';
}
