// KLDTDElementRead: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

KLDTDElementRead::KLDTDElementRead(std::string name) : tokenName(std::move(name))
{}

KLDTDElementRead::~KLDTDElementRead() = default;

// The defaults fit a token that makes a node: it is not a closer, carries no attributes and would
// close any element name.
bool KLDTDElementRead::isCloser() const
{
    return false;
}

bool KLDTDElementRead::hasAttributes() const
{
    return false;
}

bool KLDTDElementRead::closes(const std::string&) const
{
    return true;
}

bool KLDTDElementRead::beginAttempt(KLDTDElementReader& reader)
{
    // Input is refused only when both hold: while look-ahead bytes remain, an attempt may go on
    // even though the stream has failed.
    if (reader.lookAheadUsedUp() && !reader.isGood())
        return false;
    // The text and the self-closed mark left by an earlier attempt of this reader are cleared
    // before reading.
    text.clear();
    selfClosed = false;
    return true;
}

namespace kldtd {

bool takeLiteral(KLDTDReadCursor& cursor, const char* literal)
{
    // Each literal byte is compared as unsigned char, matching peek's values; the negative
    // end-of-input value never matches.
    for (const char* p = literal; *p != '\0'; ++p) {
        if (cursor.peek() != static_cast<unsigned char>(*p))
            return false;
        cursor.take();
    }
    return true;
}

bool takeBlanks(KLDTDReadCursor& cursor, std::string& text)
{
    const std::size_t before = text.size();
    // isBlank is false for the negative end value, so the run stops at the end of input.
    while (isBlank(cursor.peek()))
        text.push_back(static_cast<char>(cursor.take()));
    return text.size() > before;
}

bool takeUpToBrace(KLDTDReadCursor& cursor, std::string& text)
{
    for (;;) {
        const int c = cursor.peek();
        // At the end of input the bytes already taken stay in text and in the cursor; the caller's
        // failAttempt gives them back.
        if (c < 0)
            return false;
        cursor.take();
        if (c == '{')
            return true;
        text.push_back(static_cast<char>(c));
    }
}

bool takeUpToLeadAndGreater(KLDTDReadCursor& cursor, std::string& text, const char* lead)
{
    for (;;) {
        if (cursor.peek() < 0)
            return false;
        const int c = cursor.take();
        if (c != static_cast<unsigned char>(lead[0])) {
            text.push_back(static_cast<char>(c));
            continue;
        }
        std::size_t matched = 1;
        // The rest of the lead is matched greedily from the byte after its first.
        while (lead[matched] != '\0' && cursor.peek() == static_cast<unsigned char>(lead[matched])) {
            cursor.take();
            ++matched;
        }
        if (lead[matched] == '\0' && cursor.peek() == '>') {
            cursor.take();
            return true;
        }
        // The bytes matched so far are kept, and the scan resumes at the first byte that did not
        // match. No match is retried from inside the kept lead, which is why "--->" does not
        // close.
        text.append(lead, matched);
    }
}

KLDTDElementRead* failAttempt(KLDTDReadCursor& cursor)
{
    cursor.giveBack(cursor.index());
    return nullptr;
}

} // namespace kldtd
