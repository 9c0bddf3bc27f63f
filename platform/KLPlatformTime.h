// Clocks and the printable local time on POSIX. Names and due times use the
// wall clock in 100-ns ticks since 1970; timers and internal waits use the
// steady clock. Every function is thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace klplatform {

// 100-nanosecond ticks since 1970-01-01 on the system (wall) clock.
std::int64_t systemTicks();
// Nanoseconds on the steady clock; only differences are meaningful.
std::int64_t steadyNanoseconds();
// Moves the steady clock of this process forward, for tests that would
// otherwise sleep until a timeout has passed: every timer reading
// steadyNanoseconds sees the time as passed. Nothing but tests calls it.
void advanceSteadyClockForTests(std::int64_t nanoseconds);
// The C library's ctime text of the time in local time, without its final
// newline; "" when the time cannot be represented. Reentrant.
std::string localTimeText(std::int64_t secondsSince1970);

} // namespace klplatform
