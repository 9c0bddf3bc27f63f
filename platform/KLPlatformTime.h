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
// The steady clock as read when the calling thread's loop woke last (see
// KLWakeClock), or read now on a thread outside a wake. A request stamps its
// connection's timers many times in one wake: one read serves them all. A
// stamp from it is never ahead of the clock and at most one wake behind, so
// a timer started with it runs out no later than one started by a read.
std::int64_t wakeNanoseconds();

// Marks a wake of a loop on the calling thread for its life: it reads the
// steady clock once, and wakeNanoseconds gives that reading until it ends.
// Made right after the loop's wait returns and ended before it waits again.
class KLWakeClock {
public:
    KLWakeClock();
    ~KLWakeClock();
    KLWakeClock(const KLWakeClock&) = delete;
    KLWakeClock& operator=(const KLWakeClock&) = delete;

private:
    // The reading of an enclosing wake, given back at the end of this one.
    std::int64_t enclosing_;
};
// Moves the steady clock of this process forward, for tests that would
// otherwise sleep until a timeout has passed: every timer reading
// steadyNanoseconds sees the time as passed. Nothing but tests calls it.
void advanceSteadyClockForTests(std::int64_t nanoseconds);
// The C library's ctime text of the time in local time, without its final
// newline; "" when the time cannot be represented. Reentrant: the text is
// the calling thread's own, valid until its next call.
const std::string& localTimeText(std::int64_t secondsSince1970);

} // namespace klplatform
