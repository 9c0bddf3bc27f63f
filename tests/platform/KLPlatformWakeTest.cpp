// Tests of the poll-able wake-up.
#include "platform/KLPlatformWake.h"

#include <gtest/gtest.h>

#include <thread>

TEST(KLPlatformWake, ASignalGivenBeforeTheWaitIsNotLost) {
    KLPlatformWake wake;
    EXPECT_FALSE(wake.wait(0));
    wake.signal();
    wake.signal();
    EXPECT_TRUE(wake.wait(0));
    EXPECT_FALSE(wake.wait(0));

    std::thread waker([&] { wake.signal(); });
    EXPECT_TRUE(wake.wait(10000));
    waker.join();
}
