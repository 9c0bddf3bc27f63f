// KLConsoleQueue: the console text that standard output or standard error has
// not taken yet, in the order it was written, within a bound. Text that may
// be lost (access-log lines) is dropped past the bound and counted; other
// text (start-up lines, errors: few) is always kept. The line that tells how
// many were dropped is queued once standard output has taken everything that
// waited for it, that is once output flows again: never while it is still
// blocked, so one blocked stretch gives one such line. A pure container: the
// console (klconsole) owns one, guards it with its lock and feeds its writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class KLConsoleQueue {
public:
    enum Stream { Out = 0, Err = 1 };

    explicit KLConsoleQueue(std::size_t bound) : bound_(bound) {}

    // Queues text made of whole lines. Droppable text that would take the
    // queue past its bound is dropped, its lines counted, and false returned.
    bool add(Stream stream, std::string_view text, bool droppable);

    bool empty() const { return bytes_ == 0; }
    bool empty(Stream stream) const { return streams_[stream].empty(); }
    std::size_t bytes() const { return bytes_; }

    // The stream to write next among those that can take bytes: the one
    // whose oldest text was written first; -1 when none has text to give.
    int next(bool outReady, bool errReady) const;
    // What is left of the stream's oldest text (empty when none).
    std::string_view front(Stream stream) const;
    // The first count bytes of front(stream) were written (or let go). When
    // that was the last text waiting for standard output, the line that
    // tells how many access-log lines were dropped follows, if any were.
    void consumed(Stream stream, std::size_t count);

    // Queues the line that tells how many access-log lines were dropped, if
    // any were since the last such line. For the console, when standard
    // output took text at once with nothing waiting, and at the end.
    void noteDropped();
    std::uint64_t droppedLines() const { return dropped_; }

    // How many lines (or ends of lines) are waiting.
    std::size_t lines() const;
    // Empties the queue; returns how many lines it held.
    std::size_t clear();

    // The line that tells how many access-log lines were dropped.
    static std::string droppedNotice(std::uint64_t lines);

private:
    struct Piece {
        std::uint64_t order;
        std::string text;
        std::size_t written = 0;
    };

    void push(Stream stream, std::string_view text);

    const std::size_t bound_;
    std::deque<Piece> streams_[2];
    std::size_t bytes_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t dropped_ = 0;
};
