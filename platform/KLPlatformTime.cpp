// POSIX clocks: see the header.
#include "platform/KLPlatformTime.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

namespace klplatform {

std::int64_t systemTicks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

namespace {

// What tests moved the steady clock forward by; 0 in the programs.
std::atomic<std::int64_t> steadyOffset{0};

} // namespace

std::int64_t steadyNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() +
           steadyOffset.load(std::memory_order_relaxed);
}

namespace {

// No wake marked on the thread: wakeNanoseconds reads the clock.
constexpr std::int64_t noWake = std::numeric_limits<std::int64_t>::min();
thread_local std::int64_t wakeReading = noWake;

} // namespace

std::int64_t wakeNanoseconds()
{
    return wakeReading != noWake ? wakeReading : steadyNanoseconds();
}

KLWakeClock::KLWakeClock() : enclosing_(wakeReading)
{
    wakeReading = steadyNanoseconds();
}

KLWakeClock::~KLWakeClock()
{
    wakeReading = enclosing_;
}

void advanceSteadyClockForTests(std::int64_t nanoseconds)
{
    steadyOffset.fetch_add(nanoseconds, std::memory_order_relaxed);
}

const std::string& localTimeText(std::int64_t secondsSince1970)
{
    static const std::string none;
    if (secondsSince1970 < std::numeric_limits<time_t>::min() || secondsSince1970 > std::numeric_limits<time_t>::max())
        return none;
    // Every answer's log line asks for the time of its request: the text of
    // the last second asked for on this thread is kept and lent out, which
    // spares the C library's time-zone lock, two conversions and a copy per
    // answer.
    thread_local std::int64_t lastSeconds = std::numeric_limits<std::int64_t>::min();
    thread_local std::string lastText;
    if (secondsSince1970 == lastSeconds)
        return lastText;
    const time_t seconds = static_cast<time_t>(secondsSince1970);
    // localtime_r is checked first: ctime_r has no way to report a year that
    // does not fit its fixed-width text other than overflowing.
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > 9999 || parts.tm_year + 1900 < 0)
        return none;
    char text[64] = {};
    if (ctime_r(&seconds, text) == nullptr)
        return none;
    lastText.assign(text);
    if (!lastText.empty() && lastText.back() == '\n')
        lastText.pop_back();
    lastSeconds = secondsSince1970;
    return lastText;
}

} // namespace klplatform
