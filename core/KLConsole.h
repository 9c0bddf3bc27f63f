// klconsole: the program's one way to the console. Every thread that prints a
// line (jobs, the scheduler, the access log's writer, start-up) hands whole
// lines to this sink, which writes each line, or each batch of lines, in one
// piece under one lock and flushes it, so lines never interleave and standard
// output and standard error keep the order in which they were written.
// Tests can capture what would be printed with klconsole::Capture.
#pragma once

#include <string>
#include <string_view>

namespace klconsole {

enum class Stream { Out, Err };

// Writes the line and an end of line to standard output (out) or standard
// error (err), and flushes.
void out(std::string_view line);
void err(std::string_view line);

// Writes text made of whole lines, each ending in "\n", in one piece: a batch
// of lines goes out with no other thread's line between them.
void write(Stream stream, std::string_view lines);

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
    friend void write(Stream stream, std::string_view lines);

    // Both guarded by the console's lock, like the streams.
    std::string out_;
    std::string err_;
    Capture* previous_ = nullptr;
};

} // namespace klconsole
