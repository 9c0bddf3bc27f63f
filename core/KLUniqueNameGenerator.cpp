// KLUniqueNameGenerator: see the header.
#include "core/KLUniqueNameGenerator.h"

#include "platform/KLPlatformTime.h"

#include <algorithm>

namespace {

// Ticks are 100-ns units: ten million to a second, ten to a microsecond.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerMicrosecond = 10;

// Appends the value as exactly width decimal digits, zero-padded.
void appendDigits(std::string& text, std::int64_t value, int width)
{
    // Room for 20 digits, and width is only ever 7 or 11. Digits of value beyond width are
    // dropped, and value is taken to be non-negative.
    char digits[20];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text.append(digits, static_cast<std::size_t>(width));
}

std::string nameOf(const std::string& prefix, const char* separator, std::int64_t ticks)
{
    std::string name;
    // The separator is at most one byte, followed by 7 + 11 digits.
    name.reserve(prefix.size() + 19);
    name += prefix;
    name += separator;
    // Example: ticks 17000000123456789 gives 3456789 ticks within the second, so 345678
    // microseconds written "0345678", then 1700000012 seconds written "01700000012".
    appendDigits(name, (ticks % kTicksPerSecond) / kTicksPerMicrosecond, 7);
    appendDigits(name, ticks / kTicksPerSecond, 11);
    return name;
}

} // namespace

KLUniqueNameGenerator::KLUniqueNameGenerator(const std::string& prefix) : prefix_(prefix)
{}

std::int64_t KLUniqueNameGenerator::nextTicks()
{
    const std::int64_t now = klplatform::systemTicks();
    std::int64_t last = lastTicks_.load();
    std::int64_t next;
    // Takes the clock reading or one microsecond past the last time issued, whichever is later.
    // When another thread wins the race, compare_exchange_weak reloads last and the loop tries
    // again with the same clock reading.
    do {
        next = std::max(now, last + kTicksPerMicrosecond);
    } while (!lastTicks_.compare_exchange_weak(last, next));
    return next;
}

std::string KLUniqueNameGenerator::next()
{
    // next and withPrefix draw on the same lastTicks_, so their digits never repeat between them
    // either.
    return nameOf(prefix_, "*", nextTicks());
}

std::string KLUniqueNameGenerator::withPrefix(const std::string& prefix)
{
    return nameOf(prefix, "", nextTicks());
}
