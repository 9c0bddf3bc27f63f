#include "core/KLTimeoutTimer.h"

#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(KLTimeoutTimer, ZeroDurationExpiresAtOnceAndRestartExtendsIt)
{
    KLTimeoutTimer timer(0);
    EXPECT_TRUE(timer.expired());
    timer.restart(3600ull * 1000 * 1000);
    EXPECT_FALSE(timer.expired());
    timer.restart(0);
    EXPECT_TRUE(timer.expired());
}

TEST(KLTimeoutTimer, HugeDurationsNeverExpireInsteadOfWrapping)
{
    KLTimeoutTimer timer(std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(timer.expired());
}

TEST(KLTimeoutTimer, RestartInALoopWakeCountsFromTheWakeNeverLater)
{
    constexpr std::int64_t second = 1000 * 1000 * 1000;
    constexpr std::uint64_t halfSecondInMicroseconds = 500 * 1000;
    KLTimeoutTimer timer(0);
    {
        const klplatform::KLWakeClock wake;
        const std::int64_t woke = klplatform::wakeNanoseconds();
        // A wake that took a second: a restart at its end counts from its
        // start, so the timer runs out early, never late.
        klplatform::advanceSteadyClockForTests(second);
        EXPECT_EQ(klplatform::wakeNanoseconds(), woke);
        timer.restart(halfSecondInMicroseconds);
        EXPECT_TRUE(timer.expired());
        {
            const klplatform::KLWakeClock inner;
            EXPECT_GE(klplatform::wakeNanoseconds(), woke + second);
        }
        EXPECT_EQ(klplatform::wakeNanoseconds(), woke);
    }
    // Outside a wake every restart reads the clock.
    timer.restart(halfSecondInMicroseconds);
    EXPECT_FALSE(timer.expired());
}
