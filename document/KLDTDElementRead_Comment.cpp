// KLDTDElementRead_Comment: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_Comment.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

KLDTDElementRead_Comment::KLDTDElementRead_Comment() : KLDTDElementRead("xmlcomment")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_Comment::clone() const
{
    return std::make_unique<KLDTDElementRead_Comment>();
}

KLDTDElementRead* KLDTDElementRead_Comment::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // A partial opening such as "<!-x" fails after bytes were taken, and failAttempt returns them.
    // Input that ends before "-->" fails the same way.
    if (!kldtd::takeLiteral(cursor, "<!--") || !kldtd::takeUpToLeadAndGreater(cursor, text, "--"))
        return kldtd::failAttempt(cursor);
    // text holds only the body: "<!---->" gives "", while "<!--->" stays open because "->" is kept
    // and the scan goes on.
    return this;
}
