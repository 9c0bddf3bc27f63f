// Processor counts from the CPU affinity (sched_getaffinity).
#include "platform/KLPlatformProcessors.h"

#include <sched.h>
#include <thread>

namespace klplatform {

// Falls back on hardware_concurrency when the mask cannot be read or counts nothing, and turns its
// 0 ("unknown") into 1, so a pool is never sized to zero; e.g. a mask of CPUs 2 and 5 on eight
// cores gives 2.
unsigned usableProcessors()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

bool restrictThisThreadForTests(unsigned count)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (count == 0 || sched_getaffinity(0, sizeof mask, &mask) != 0)
        return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    unsigned taken = 0;
    // Keeps the lowest-numbered CPUs of the current mask, e.g. mask {1,3,4} with count 2 keeps
    // {1,3}; a count larger than the mask leaves taken short, and the mask is then left unchanged.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

} // namespace klplatform
