// klconsole: the program's one way to the console. Every thread that prints a
// line (jobs, the scheduler, the access log's writer, start-up) hands whole
// lines to this sink, which writes each line, or each batch of lines, in one
// piece under one lock, so lines never interleave and standard output and
// standard error keep the order in which they were written.
// No caller ever waits for a reader: what a stream does not take at once
// (a full pipe, a pager, a terminal stopped with Ctrl-S) waits in a bounded
// queue that a writer thread of the console hands on as the stream takes it.
// Past the bound, access-log lines are dropped and counted; other lines are
// always kept. Tests can capture what would be printed with klconsole::Capture.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace klconsole {

enum class Stream { Out, Err };

struct CaptureAccess;

// How much text may wait for a stream before access-log lines are dropped.
inline constexpr std::size_t queueBound = 4 * 1024 * 1024;
// How long the end of the program waits for waiting text to be taken.
inline constexpr std::chrono::milliseconds finishLimit{2000};
// A flush gives up earlier when the streams took nothing for this long.
inline constexpr std::chrono::milliseconds stallLimit{500};

// Writes the line and an end of line to standard output (out) or standard
// error (err).
void out(std::string_view line);
void err(std::string_view line);

// Writes text made of whole lines, each ending in "\n", in one piece: a batch
// of lines goes out with no other thread's line between them. Never dropped.
void write(Stream stream, std::string_view lines);
// The same for access-log lines, which are dropped (and counted) when the
// queue is past its bound; a line then tells how many, once output flows.
void writeDroppable(Stream stream, std::string_view lines);

// Waits until the streams took every waiting line, at most limit, and less
// when they took nothing for stallLimit. Returns how many lines still wait.
std::size_t flush(std::chrono::milliseconds limit = finishLimit);

// The end of the program's output: flushes with finishLimit; lines the
// streams did not take by then are let go, and one line on standard error
// says how many (when it takes it). Later lines are written only when a
// stream takes them at once. Called by the application's teardown, and at
// exit.
void finish();

// While a Capture lives, console text goes to it instead of the streams. The
// newest capture takes the text; destroying it gives the console back to the
// one before it. Meant for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What was written to standard output or standard error so far.
    std::string out() const;
    std::string err() const;

private:
    friend struct CaptureAccess;

    // Both guarded by the console's lock, like the streams.
    std::string out_;
    std::string err_;
    Capture* previous_ = nullptr;
};

} // namespace klconsole
