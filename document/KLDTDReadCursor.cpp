// KLDTDReadCursor: see the header. Runs on the reader's thread.
#include "document/KLDTDReadCursor.h"

#include <algorithm>

#include "core/KLConsole.h"
#include "document/KLDTDElementReader.h"

namespace {
// Consumed bytes are dropped from the front of the look-ahead once they are
// this many and more than half of it, which keeps the cost linear.
constexpr std::uint64_t compactThreshold = 64 * 1024;
} // namespace

KLDTDReadCursor::KLDTDReadCursor(KLDTDElementReader& reader)
    : reader_(reader), buffer_(reader.lookAhead_), start_(reader.lookAheadPosition_)
{}

KLDTDReadCursor::~KLDTDReadCursor()
{
    // Commit: consume the counted bytes, leave the rest for the next attempt.
    // Nothing here allocates, so it is safe during unwinding.
    std::string& buffer = reader_.lookAhead_;
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(start_);
    const auto last = first + static_cast<std::ptrdiff_t>(index_);
    reader_.line_ += static_cast<std::uint64_t>(std::count(first, last, '\n'));
    std::uint64_t position = start_ + index_;
    if (position >= compactThreshold && position * 2 > buffer.size()) {
        buffer.erase(0, position);
        position = 0;
    }
    reader_.lookAheadPosition_ = position;
}

int KLDTDReadCursor::peekFurther()
{
    if (!reader_.fillLookAhead())
        return -1;
    return static_cast<unsigned char>(buffer_[start_ + index_]);
}

int KLDTDReadCursor::takeFurther()
{
    if (!reader_.fillLookAhead()) {
        klconsole::err("reading EOF is an error! ---> will become an exception");
        return -1;
    }
    return static_cast<unsigned char>(buffer_[start_ + index_++]);
}

void KLDTDReadCursor::giveBack(std::uint64_t count)
{
    if (count > index_) {
        klconsole::err("error! can't give more back than read---> will become an exception... " +
                       std::to_string(index_) + " vs. " + std::to_string(count));
        return;
    }
    index_ -= count;
}
