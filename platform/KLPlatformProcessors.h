// KLPlatformProcessors: how many processors this process may run on, which
// sizes the pools of threads (script runners, buffer-processing jobs). The
// count follows the CPU affinity (taskset, a container's CPU set), not the
// machine's number of cores. Thread-safe.
#pragma once

namespace klplatform {

// Processors the calling thread may run on (its affinity mask); the
// machine's count when the mask cannot be read; at least 1.
unsigned usableProcessors();

// Restricts the calling thread to the first `count` processors of its mask,
// for tests that size a pool from a smaller mask; false when it cannot.
// Nothing but tests calls it.
bool restrictThisThreadForTests(unsigned count);

} // namespace klplatform
