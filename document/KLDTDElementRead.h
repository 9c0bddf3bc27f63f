// KLDTDElementRead: the base of the token readers. A token reader tries to read
// one token of its kind at the reader's current position; on success it keeps
// the bytes it read and holds the token's text, on failure it gives every byte
// back. Token readers live in the DTD of one reader and are used by its thread.
// Also the byte classes that every token reader shares (plain ASCII only, so
// they do not depend on the locale and are safe for bytes of 0x80 and above).
#pragma once

#include <memory>
#include <string>

class KLDTDElementReader;
class KLDTDReadCursor;

struct KLDTDElementRead {
    explicit KLDTDElementRead(std::string tokenName);
    virtual ~KLDTDElementRead();
    KLDTDElementRead(const KLDTDElementRead&) = delete;
    KLDTDElementRead& operator=(const KLDTDElementRead&) = delete;

    // Returns this reader when a token of its kind was read, else null.
    virtual KLDTDElementRead* tryRead(KLDTDElementReader& reader) = 0;
    // A new reader of the same class in its initial state.
    virtual std::unique_ptr<KLDTDElementRead> clone() const = 0;
    // Whether the token read closes the current element instead of making a node.
    virtual bool isCloser() const;
    // Whether the reader's attribute list belongs to this token.
    virtual bool hasAttributes() const;
    // Whether this token, used as a closer, may close an element of that name.
    virtual bool closes(const std::string& elementName) const;

    std::string tokenName;
    bool selfClosed = false;
    std::string text;

protected:
    // The start of every attempt: false when the look-ahead is used up and the
    // stream is not good, in which case the input is not touched.
    bool beginAttempt(KLDTDElementReader& reader);
};

namespace kldtd {
inline bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}
// Characters of tag and attribute names after the first.
inline bool isNameChar(int c)
{
    return isLetter(c) || isDigit(c) || c == '-' || c == '_';
}

// Takes the bytes of the literal one by one while they match; false (with
// the matched ones still taken) at the first mismatch.
bool takeLiteral(KLDTDReadCursor& cursor, const char* literal);
// Takes a run of blanks into text; true when at least one was taken.
bool takeBlanks(KLDTDReadCursor& cursor, std::string& text);
// Takes bytes into text up to the next "{", which is taken but not kept;
// false at the end of input.
bool takeUpToBrace(KLDTDReadCursor& cursor, std::string& text);
// Takes bytes into text up to a lead followed by ">" (both taken, neither
// kept). A lead that ">" does not follow is kept and the scan goes on after
// it, so with the lead "--" the input " a --->" is still open and " a ---->"
// ends with " a --". False at the end of input.
bool takeUpToLeadAndGreater(KLDTDReadCursor& cursor, std::string& text, const char* lead);
// Gives back everything the attempt took; returns null for the caller's return.
KLDTDElementRead* failAttempt(KLDTDReadCursor& cursor);
} // namespace kldtd
