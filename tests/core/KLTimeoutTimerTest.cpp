#include "core/KLTimeoutTimer.h"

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
