// KLDTDElementRead_RuleCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_RuleCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_e_rule".
KLDTDElementRead_RuleCSS::KLDTDElementRead_RuleCSS() : KLDTDElementRead("css_e_rule")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_RuleCSS::clone() const
{
    return std::make_unique<KLDTDElementRead_RuleCSS>();
}

KLDTDElementRead* KLDTDElementRead_RuleCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    const int c = cursor.peek();
    // A selector may start with a letter, "_", "#", "*" or ".", as in "#main", "*" or ".note".
    // Other bytes, such as ":" or "[", return null with nothing taken.
    if (!kldtd::isLetter(c) && c != '_' && c != '#' && c != '*' && c != '.')
        return nullptr;
    // A false result from takeUpToBrace ends the attempt through failAttempt.
    return kldtd::takeUpToBrace(cursor, text) ? this : kldtd::failAttempt(cursor);
}
