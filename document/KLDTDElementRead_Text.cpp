// KLDTDElementRead_Text: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_Text.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "xmltext".
KLDTDElementRead_Text::KLDTDElementRead_Text() : KLDTDElementRead("xmltext")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_Text::clone() const
{
    return std::make_unique<KLDTDElementRead_Text>();
}

KLDTDElementRead* KLDTDElementRead_Text::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Stops at "<", a blank or end of input; any other byte, ">" included, becomes part of the
    // word.
    for (int c = cursor.peek(); c >= 0 && c != '<' && !kldtd::isBlank(c); c = cursor.peek())
        text.push_back(static_cast<char>(cursor.take()));
    // An empty text means nothing was taken (for example, the input starts with "<" or a blank),
    // so null is returned.
    return text.empty() ? nullptr : this;
}
