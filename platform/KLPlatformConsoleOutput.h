// klplatform console output: writes to standard output and standard error
// that never wait. A stream that is a pipe, a FIFO or a terminal is written
// through a descriptor of its own opened non-blocking (the shell's shared one
// stays as it is), a socket with a non-waiting send, a file as it stands; so
// a reader that stops (a pager, Ctrl-S) costs the caller nothing.
// Threads: writeStandardNow is called under the console's lock (it keeps the
// descriptors it opened); waitStandardWritable from any one thread.
#pragma once

#include <cstddef>

namespace klplatform {

enum class StandardStream { Output, Error };

struct StandardWrite {
    std::size_t written = 0; // bytes taken now; fewer than asked when full
    bool failed = false;     // the stream can never take these bytes (closed, broken)
};

// Writes what the stream takes at once, without waiting.
StandardWrite writeStandardNow(StandardStream stream, const char* data, std::size_t size);

// Waits at most timeoutMs for one of the streams asked for to take bytes, or
// for wakeFd (when not negative) to become readable. Sets the ready flags of
// the streams that can take bytes now (or whose write would fail at once).
void waitStandardWritable(bool output, bool error, int wakeFd, int timeoutMs, bool& outputReady, bool& errorReady);

} // namespace klplatform
