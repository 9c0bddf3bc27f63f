// KLHttpDate: the value of an answer's Date field, in the one form HTTP
// allows a sender to write (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
// The text of the current second is made once and shared: every answer
// writer asks for it, on whichever thread sends, and it is remade only when
// the wall clock has moved on to another second. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

class KLHttpDate {
public:
    // The IMF-fixdate text of a time given in seconds since 1970 (UTC).
    static std::string format(std::int64_t secondsSince1970);
    // The text of the wall clock's current second.
    static std::string now();
};
