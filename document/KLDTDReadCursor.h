// KLDTDReadCursor: one token attempt on a reader. A token reader peeks at,
// takes and gives back bytes through it; when the cursor ends (also by an
// exception) the bytes taken and not given back are consumed and the rest are
// read again by the next attempt. Only one cursor may be alive on a reader at
// a time; it is used by the reader's thread.
#pragma once

#include <cstdint>
#include <string>

class KLDTDElementReader;

class KLDTDReadCursor {
public:
    explicit KLDTDReadCursor(KLDTDElementReader& reader);
    ~KLDTDReadCursor();
    KLDTDReadCursor(const KLDTDReadCursor&) = delete;
    KLDTDReadCursor& operator=(const KLDTDReadCursor&) = delete;

    // The next byte (0..255) without consuming it, or -1 at the end of input.
    int peek()
    {
        // Inline for the common case: the byte is already in the look-ahead.
        if (start_ + index_ < buffer_.size())
            return static_cast<unsigned char>(buffer_[start_ + index_]);
        return peekFurther();
    }
    // Consumes and returns the next byte, or -1 at the end of input (which is
    // a token reader's mistake: it is reported on standard error and nothing
    // is taken).
    int take()
    {
        if (start_ + index_ < buffer_.size())
            return static_cast<unsigned char>(buffer_[start_ + index_++]);
        return takeFurther();
    }
    // Returns the last count bytes taken, so they are read again.
    void giveBack(std::uint64_t count);
    // How many bytes currently count as taken.
    std::uint64_t index() const { return index_; }

    // The last part recognised by one of the element token's part readers.
    std::string word;

private:
    // peek and take when the look-ahead has to be filled from the input first.
    int peekFurther();
    int takeFurther();

    KLDTDElementReader& reader_;
    // The reader's look-ahead.
    const std::string& buffer_;
    // Where this attempt began in the reader's look-ahead; the bytes taken
    // are the look-ahead from here on, index_ of them currently counted.
    std::uint64_t start_;
    std::uint64_t index_ = 0;
};
