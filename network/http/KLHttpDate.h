// KLHttpDate: the value of an answer's Date field, in the one form HTTP
// allows a sender to write (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
// The text of the current second is made once per thread that writes
// answers (each receive loop keeps its own), and remade only when the wall
// clock has moved on to another second: no thread waits for another to ask
// for the date. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

class KLHttpDate {
public:
    // The IMF-fixdate text of a time given in seconds since 1970 (UTC).
    static std::string format(std::int64_t secondsSince1970);
    // The text of the wall clock's current second; the calling thread's own
    // copy, valid until its next call.
    static const std::string& now();
};
