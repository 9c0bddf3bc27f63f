// KLStringBuf: the byte buffer of message bodies, connection input and output
// and CGI pipes. A standard string buffer open for reading and writing, with a
// few accessors on its unread bytes; it also serves as the target of an
// std::ostream. It has no lock: its owner guards it (a connection's input or
// output lock, a header's lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

class KLStringBuf : public std::stringbuf {
public:
    KLStringBuf();

    // Empties the buffer and gives its storage back; afterwards readPointer is
    // null again, as for a buffer that was never written.
    void reset();
    // Bytes written but not yet read. Inline, as readPointer and skip: a
    // reader asks them for every line it takes.
    std::uint64_t unreadSize() const
    {
        if (gptr() == nullptr || pptr() == nullptr)
            return 0;
        return static_cast<std::uint64_t>(pptr() - gptr());
    }
    // Bytes written since the start of the written area.
    std::uint64_t writtenSize() const;
    // The byte at that offset from the start of the buffer.
    char* at(std::uint64_t offset) const;
    // The next unread byte; null while nothing was ever written.
    char* readPointer() const { return gptr(); }
    // The first complete occurrence of text among the unread bytes that starts
    // at offset or later and ends within limit bytes of offset; null if none.
    // Pass UINT64_MAX as limit for no limit.
    const char* find(std::string_view text, std::uint64_t offset, std::uint64_t limit) const;
    // Appends up to count unread bytes from offset on to dest without
    // consuming them (the read position stays where it is).
    void appendUnread(std::string& dest, std::uint64_t offset, std::uint64_t count) const;
    // Marks up to count unread bytes as read, as that many sbumpc calls
    // would.
    void skip(std::uint64_t count)
    {
        const std::uint64_t n = std::min(count, unreadSize());
        if (n == 0)
            return;
        // The get area is first stretched to the write position, as an
        // underflow would stretch it, so that the read position may pass its
        // lagging end.
        setg(eback(), gptr() + n, std::max(egptr(), pptr()));
    }
    // Puts all bytes of text at the write position; when the buffer holds
    // nothing yet, takes the text's storage as its own instead of copying it.
    void adopt(std::string&& text);
    // Puts all bytes of text at the write position.
    void write(std::string_view text);
    // Gives a buffer that holds no bytes yet room for at least that many,
    // so that writing them takes one allocation, not a growth per doubling.
    // A buffer already written is left as it is.
    void reserve(std::uint64_t bytes);
};
