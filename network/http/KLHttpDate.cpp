// KLHttpDate: the calendar arithmetic is the standard library's (no time
// zone is involved: the form is always GMT); each thread's cache holds one
// text.
#include "network/http/KLHttpDate.h"

#include "platform/KLPlatformTime.h"

#include <chrono>
#include <cstdio>

std::string KLHttpDate::format(std::int64_t secondsSince1970)
{
    static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const sys_seconds instant{seconds{secondsSince1970}};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{instant - day};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[weekday{day}.c_encoding()],
                  static_cast<unsigned>(date.day()), monthNames[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

const std::string& KLHttpDate::now()
{
    // Per thread: remade at most once a second by each thread that writes
    // answers, and read without a lock.
    thread_local std::int64_t second = -1;
    thread_local std::string text;
    const std::int64_t current = klplatform::systemTicks() / 10000000;
    if (current != second) {
        text = format(current);
        second = current;
    }
    return text;
}
