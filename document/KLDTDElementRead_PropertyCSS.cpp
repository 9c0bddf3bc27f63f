// KLDTDElementRead_PropertyCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_PropertyCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

// Registers the token under the name "css_f_property".
KLDTDElementRead_PropertyCSS::KLDTDElementRead_PropertyCSS() : KLDTDElementRead("css_f_property")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_PropertyCSS::clone() const
{
    return std::make_unique<KLDTDElementRead_PropertyCSS>();
}

KLDTDElementRead* KLDTDElementRead_PropertyCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    const int first = cursor.peek();
    // A declaration must start with a letter or "_"; otherwise null is returned with nothing
    // taken.
    if (!kldtd::isLetter(first) && first != '_')
        return nullptr;
    for (;;) {
        const int c = cursor.peek();
        // End of input before ";" or "}" fails the attempt.
        if (c < 0)
            return kldtd::failAttempt(cursor);
        if (c == ';') {
            // The ";" is kept as the last byte of the text.
            text.push_back(static_cast<char>(cursor.take()));
            return this;
        }
        // The "}" itself is never taken, so the next token sees it.
        if (c == '}') {
            // Trailing blanks before the "}" are read again as a whitespace token.
            std::uint64_t trailing = 0;
            while (!text.empty() && kldtd::isBlank(static_cast<unsigned char>(text.back()))) {
                text.pop_back();
                ++trailing;
            }
            // For example, "color: red  }" leaves the text "color: red" and gives back 2 bytes.
            cursor.giveBack(trailing);
            return this;
        }
        text.push_back(static_cast<char>(cursor.take()));
    }
}
