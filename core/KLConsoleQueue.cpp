// KLConsoleQueue: see the header.
#include "core/KLConsoleQueue.h"

#include <algorithm>

std::string KLConsoleQueue::droppedNotice(std::uint64_t lines)
{
    return std::to_string(lines) + " access-log lines dropped while standard output was blocked\n";
}

void KLConsoleQueue::push(Stream stream, std::string_view text)
{
    // The order counter is shared by both streams, so next() can tell which stream's oldest text
    // was written first.
    streams_[stream].push_back(Piece{nextOrder_++, std::string(text)});
    bytes_ += text.size();
}

void KLConsoleQueue::noteDropped()
{
    if (dropped_ == 0)
        return;
    // The notice goes through push, not add, so the bound never drops it.
    push(Out, droppedNotice(dropped_));
    dropped_ = 0;
}

bool KLConsoleQueue::add(Stream stream, std::string_view text, bool droppable)
{
    if (text.empty())
        return true;
    // Only droppable text checks the bound, so kept text can take bytes_ past it. With a bound of
    // 100, 95 bytes waiting and a droppable text of 10 bytes holding two lines, the text is
    // dropped and dropped_ grows by 2.
    if (droppable && bytes_ + text.size() > bound_) {
        dropped_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        return false;
    }
    push(stream, text);
    return true;
}

int KLConsoleQueue::next(bool outReady, bool errReady) const
{
    const bool out = outReady && !streams_[Out].empty();
    const bool err = errReady && !streams_[Err].empty();
    // A smaller order means that text was written first.
    if (out && err)
        return streams_[Out].front().order < streams_[Err].front().order ? Out : Err;
    return out ? Out : err ? Err : -1;
}

std::string_view KLConsoleQueue::front(Stream stream) const
{
    if (streams_[stream].empty())
        return {};
    const Piece& piece = streams_[stream].front();
    return std::string_view(piece.text).substr(piece.written);
}

void KLConsoleQueue::consumed(Stream stream, std::size_t count)
{
    if (streams_[stream].empty())
        return;
    Piece& piece = streams_[stream].front();
    // Clamped to what is left of the piece, so written never passes the text's size and bytes_
    // never falls below the bytes really waiting.
    count = std::min(count, piece.text.size() - piece.written);
    piece.written += count;
    bytes_ -= count;
    // After a partial write the piece stays at the front, and front() then gives only its
    // unwritten rest.
    if (piece.written < piece.text.size())
        return;
    streams_[stream].pop_front();
    // Standard output took everything that waited for it: output flows again.
    if (stream == Out && streams_[Out].empty())
        noteDropped();
}

std::size_t KLConsoleQueue::lines() const
{
    std::size_t count = 0;
    for (const auto& stream : streams_) {
        for (const Piece& piece : stream) {
            // Only the unwritten rest is counted: a half-written line still counts as one while
            // its end of line waits.
            const std::string_view left = std::string_view(piece.text).substr(piece.written);
            count += static_cast<std::size_t>(std::count(left.begin(), left.end(), '\n'));
        }
    }
    return count;
}

std::size_t KLConsoleQueue::clear()
{
    // Counted before the pieces go; dropped_ is kept.
    const std::size_t count = lines();
    for (auto& stream : streams_)
        stream.clear();
    bytes_ = 0;
    return count;
}
