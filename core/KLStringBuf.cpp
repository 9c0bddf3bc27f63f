// KLStringBuf: see the header.
//
// In a buffer open for reading and writing, the end of the get area lags
// behind writes until the next underflow, so every walk over unread bytes is
// bounded by the write position, never by egptr().
#include "core/KLStringBuf.h"

#include <algorithm>
#include <limits>

KLStringBuf::KLStringBuf() : std::stringbuf(std::ios::in | std::ios::out)
{}

void KLStringBuf::reset()
{
    // Assigning an empty string would leave the pointers on the small-string
    // storage; a fresh buffer has none, which is what "never written" means.
    std::stringbuf fresh(std::ios::in | std::ios::out);
    swap(fresh);
}

std::uint64_t KLStringBuf::writtenSize() const
{
    return static_cast<std::uint64_t>(pptr() - pbase());
}

char* KLStringBuf::at(std::uint64_t offset) const
{
    return eback() + offset;
}

const char* KLStringBuf::find(std::string_view text, std::uint64_t offset, std::uint64_t limit) const
{
    if (gptr() == nullptr || text.empty())
        return nullptr;
    const std::uint64_t unread = unreadSize();
    if (text.size() > unread || offset >= unread)
        return nullptr;
    // The window is computed as a length so that a limit of UINT64_MAX cannot
    // overflow a pointer sum.
    const std::uint64_t window = std::min(limit, unread - offset);
    if (text.size() > window)
        return nullptr;
    const char* first = gptr() + offset;
    const char* last = first + window;
    const char* hit = std::search(first, last, text.begin(), text.end());
    return hit == last ? nullptr : hit;
}

void KLStringBuf::appendUnread(std::string& dest, std::uint64_t offset, std::uint64_t count) const
{
    const std::uint64_t unread = unreadSize();
    if (gptr() == nullptr || offset >= unread)
        return;
    const std::uint64_t n = std::min(count, unread - offset);
    dest.append(gptr() + offset, n);
}

void KLStringBuf::write(std::string_view text)
{
    sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

void KLStringBuf::adopt(std::string&& text)
{
    if (readPointer() != nullptr || text.empty()) {
        write(std::string_view(text));
        return;
    }
    // The string becomes the buffer, all of it unread; a string buffer
    // given a string puts its write position at the start, so it is moved
    // to the end, by as many steps as an int offset needs (a seek would
    // work out the same from the buffer's mode and areas).
    std::size_t size = text.size();
    str(std::move(text));
    while (size > 0) {
        const int step = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
        pbump(step);
        size -= static_cast<std::size_t>(step);
    }
}

void KLStringBuf::reserve(std::uint64_t bytes)
{
    if (writtenSize() != 0)
        return;
    std::string room;
    room.reserve(bytes);
    str(std::move(room));
}
