// Tests of the poll-able wake-up.
#include "platform/KLPlatformWake.h"

#include "platform/KLPlatformSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(KLPlatformWake, ASignalGivenBeforeTheWaitIsNotLost)
{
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

TEST(KLPlatformWake, EveryPieceOfWorkIsSeenWhileSignalsRaceWithTheDrain)
{
    // The socket jobs' pattern: drain, look for work, wait on the descriptor.
    // A signaller publishes a piece of work, signals, and waits until it was
    // seen. Whatever the interleaving, the waiter never sleeps through
    // published work (each wait is bounded, so a lost wake fails quickly).
    KLPlatformWake wake;
    std::atomic<int> published{0};
    std::atomic<int> seen{0};
    std::atomic<bool> lost{false};
    constexpr int pieces = 20000;
    std::thread signaller([&] {
        for (int i = 1; i <= pieces && !lost; ++i) {
            published.store(i);
            wake.signal();
            if (i % 3 == 0)
                wake.signal();
            while (seen.load() < i && !lost)
                std::this_thread::yield();
        }
    });
    while (seen.load() < pieces) {
        wake.drain();
        seen.store(published.load());
        if (seen.load() == pieces)
            break;
        if (!klplatform::waitReadable(wake.descriptor(), 2000) && published.load() > seen.load()) {
            lost = true;
            break;
        }
    }
    signaller.join();
    EXPECT_FALSE(lost) << "a wake was lost after piece " << seen.load();
}
