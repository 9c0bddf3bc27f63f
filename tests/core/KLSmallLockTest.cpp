/*
 * Tests KLSmallLock as a mutex. Six threads use std::lock_guard over it to change two counters
 * without losing an update. try_lock fails from another thread while the lock is held and succeeds
 * once it is released.
 */
#include "core/KLSmallLock.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

// Threads that change plain values under the lock at the same time lose
// none of their changes, and never see one half made.
TEST(KLSmallLock, ThreadsTakeItInTurnAndLoseNoChange)
{
    constexpr int threads = 6;
    constexpr int changes = 20000;
    KLSmallLock lock;
    long first = 0;
    long second = 0;
    int torn = 0;
    std::latch start(threads);
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; ++i)
        writers.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < changes; ++n) {
                std::lock_guard guard(lock);
                ++first;
                // Inside the lock, first is always exactly second + 1. A second thread entering
                // between another's two increments would find them further apart and count a torn
                // update.
                if (first != second + 1)
                    ++torn;
                ++second;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(first, long{threads} * changes);
    EXPECT_EQ(second, first);
    EXPECT_EQ(torn, 0);
}

TEST(KLSmallLock, TryLockFailsWhileHeld)
{
    KLSmallLock lock;
    ASSERT_TRUE(lock.try_lock());
    bool other = true;
    // The second attempt comes from another thread while this thread still holds the lock.
    std::thread([&] { other = lock.try_lock(); }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    std::thread([&] {
        other = lock.try_lock();
        // Unlock only after a successful try_lock, so the lock is not left held when the thread
        // ends.
        if (other)
            lock.unlock();
    }).join();
    EXPECT_TRUE(other);
}
