// KLUniqueNameGenerator: makes the process-unique names of jobs and joined
// tasks from the wall clock: prefix, "*", seven digits of microseconds within
// the second and eleven digits of seconds since 1970. Any thread may call it;
// a name costs one clock read and one compare-exchange, no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class KLUniqueNameGenerator {
public:
    explicit KLUniqueNameGenerator(const std::string& prefix);
    KLUniqueNameGenerator(const KLUniqueNameGenerator&) = delete;
    KLUniqueNameGenerator& operator=(const KLUniqueNameGenerator&) = delete;

    // prefix + "*" + 18 digits; never the same twice from this generator.
    std::string next();
    // The given prefix + 18 digits (no "*"); never the same time twice from
    // this generator either.
    std::string withPrefix(const std::string& prefix);

private:
    // The time of the name, at least one microsecond after the last one
    // issued, so names stay unique even when the wall clock steps back.
    std::int64_t nextTicks();

    std::atomic<std::int64_t> lastTicks_{0};
    const std::string prefix_;
};
