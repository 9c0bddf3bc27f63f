// A job that ends its life after a period of inactivity: once timed out it
// stays so.
#include "core/KLJobWithTimeout.h"

#include <gtest/gtest.h>

TEST(KLJobWithTimeout, TimedOutIsALatch)
{
    KLJobWithTimeout expired(0);
    EXPECT_TRUE(expired.timedOut());
    expired.touch();
    EXPECT_TRUE(expired.timedOut());

    KLJobWithTimeout alive(3600ull * 1000 * 1000);
    EXPECT_FALSE(alive.timedOut());
    alive.touch();
    EXPECT_FALSE(alive.timedOut());
}
