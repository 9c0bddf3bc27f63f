// KLUniqueNameGenerator: see the header.
#include "core/KLUniqueNameGenerator.h"

#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerMicrosecond = 10;

std::string timeDigits(std::int64_t ticks)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%07lld%011lld",
                  static_cast<long long>((ticks % kTicksPerSecond) / kTicksPerMicrosecond),
                  static_cast<long long>(ticks / kTicksPerSecond));
    return digits;
}

} // namespace

KLUniqueNameGenerator::KLUniqueNameGenerator(const std::string& prefix)
    : prefix_(prefix)
{
}

std::int64_t KLUniqueNameGenerator::nextTicks()
{
    lastTicks_ = std::max(klplatform::systemTicks(), lastTicks_ + kTicksPerMicrosecond);
    return lastTicks_;
}

std::string KLUniqueNameGenerator::next()
{
    std::lock_guard guard(lock_);
    return prefix_ + "*" + timeDigits(nextTicks());
}

std::string KLUniqueNameGenerator::withPrefix(const std::string& prefix)
{
    std::lock_guard guard(lock_);
    return prefix + timeDigits(nextTicks());
}
