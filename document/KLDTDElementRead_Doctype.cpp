// KLDTDElementRead_Doctype: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_Doctype.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "htmldoctype"; the prefix member keeps its default "<!DOCTYPE
// ".
KLDTDElementRead_Doctype::KLDTDElementRead_Doctype() : KLDTDElementRead("htmldoctype")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_Doctype::clone() const
{
    return std::make_unique<KLDTDElementRead_Doctype>();
}

KLDTDElementRead* KLDTDElementRead_Doctype::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Bytes are taken only while each matches the prefix at the position given by the text's
    // length, so a mismatch stops early. For example, "<!DOC>" stops at ">" with the text "<!DOC",
    // which is not the prefix.
    while (matchesPrefixAt(cursor.peek()))
        text.push_back(static_cast<char>(cursor.take()));
    if (text != prefix)
        return kldtd::failAttempt(cursor);
    // The prefix is dropped so the token's text holds only what follows it.
    text.clear();
    for (;;) {
        const int c = cursor.peek();
        if (c < 0)
            return kldtd::failAttempt(cursor);
        // The closing ">" is taken but not stored; end of input before it fails the attempt.
        cursor.take();
        if (c == '>')
            return this;
        text.push_back(static_cast<char>(c));
    }
}

bool KLDTDElementRead_Doctype::matchesPrefixAt(int c) const
{
    // Once the text is as long as the prefix nothing matches any more, which ends the prefix loop
    // in tryRead.
    return text.size() < prefix.size() && c == static_cast<unsigned char>(prefix[text.size()]);
}
