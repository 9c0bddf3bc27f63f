// KLDTDElementRead_ProcInst: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_ProcInst.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "xmlprocinst".
KLDTDElementRead_ProcInst::KLDTDElementRead_ProcInst() : KLDTDElementRead("xmlprocinst")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_ProcInst::clone() const
{
    return std::make_unique<KLDTDElementRead_ProcInst>();
}

KLDTDElementRead* KLDTDElementRead_ProcInst::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // The second reader runs only after "<?" was taken, with "?" as the lead before ">". A failure
    // of either part goes through failAttempt, and the text holds what takeUpToLeadAndGreater
    // stored.
    if (!kldtd::takeLiteral(cursor, "<?") || !kldtd::takeUpToLeadAndGreater(cursor, text, "?"))
        return kldtd::failAttempt(cursor);
    return this;
}
