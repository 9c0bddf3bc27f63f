// The budget of request bodies held in memory: what a reservation takes, when
// the budget refuses, and that every way a reservation ends gives its bytes
// back, also when it ends with the message that holds it.
#include "network/http/KLBodyBudget.h"

#include "network/http/KLXHeader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

TEST(KLBodyBudget, ABodyIsKeptOnlyWhileItFitsAndItsBytesComeBackWhenItsReservationEnds)
{
    const auto budget = std::make_shared<KLBodyBudget>(100);

    KLBodyReservation first = budget->tryReserve(60);
    EXPECT_EQ(first.bytes(), 60u);
    // Past what is left: refused, and nothing taken.
    EXPECT_EQ(budget->tryReserve(41).bytes(), 0u);
    EXPECT_EQ(budget->used(), 60u);
    // Exactly what is left fits; then nothing more does.
    KLBodyReservation second = budget->tryReserve(40);
    EXPECT_EQ(second.bytes(), 40u);
    EXPECT_EQ(budget->tryReserve(1).bytes(), 0u);
    EXPECT_EQ(budget->used(), 100u);

    // Once one ends, a body of its size fits again.
    second = KLBodyReservation();
    EXPECT_EQ(budget->used(), 60u);
    second = budget->tryReserve(40);
    EXPECT_EQ(second.bytes(), 40u);
    second = KLBodyReservation();

    // A body that must be in memory is taken past the budget, and later
    // bodies are refused until it ends.
    {
        KLBodyReservation forced = budget->reserve(200);
        EXPECT_EQ(budget->used(), 260u);
        EXPECT_EQ(budget->tryReserve(1).bytes(), 0u);
    }
    EXPECT_EQ(budget->used(), 60u);

    // No length, however large, wraps the count.
    EXPECT_EQ(budget->tryReserve(std::numeric_limits<std::uint64_t>::max()).bytes(), 0u);
    EXPECT_EQ(budget->tryReserve(101).bytes(), 0u);
    EXPECT_EQ(budget->used(), 60u);

    // A reservation that moves gives its bytes back once, where it ends; one
    // that is replaced gives back its own.
    {
        KLBodyReservation moved(std::move(first));
        EXPECT_EQ(moved.bytes(), 60u);
        EXPECT_EQ(first.bytes(), 0u);
        first = KLBodyReservation();
        EXPECT_EQ(budget->used(), 60u);
        KLBodyReservation other = budget->tryReserve(30);
        moved = std::move(other);
        EXPECT_EQ(budget->used(), 30u);
    }
    EXPECT_EQ(budget->used(), 0u);
}

TEST(KLBodyBudget, ConnectionsReservingAtOnceNeverTakeMoreThanTheBudget)
{
    const auto budget = std::make_shared<KLBodyBudget>(1000);
    constexpr int threads = 8;
    std::vector<std::vector<KLBodyReservation>> kept(threads);
    std::vector<std::thread> reserving;
    for (int t = 0; t < threads; ++t)
        reserving.emplace_back([&budget, &mine = kept[t]] {
            for (int i = 0; i < 400; ++i)
                if (KLBodyReservation reservation = budget->tryReserve(3); reservation.bytes() > 0)
                    mine.push_back(std::move(reservation));
        });
    for (std::thread& thread : reserving)
        thread.join();
    std::size_t taken = 0;
    for (const auto& mine : kept)
        taken += mine.size() * 3;
    // 333 bodies of 3 bytes fit in 1000, the 334th does not.
    EXPECT_EQ(taken, 999u);
    EXPECT_EQ(budget->used(), 999u);
    kept.clear();
    EXPECT_EQ(budget->used(), 0u);
}

TEST(KLBodyBudget, AMessageGivesBackItsBodysBytesWhenItEnds)
{
    const auto budget = std::make_shared<KLBodyBudget>(100);
    auto message = std::make_shared<KLXHeader>(KLMessageKindPost, false, KLProtocolHTTP);
    message->holdBodyReservation(budget->tryReserve(80));
    EXPECT_EQ(budget->tryReserve(30).bytes(), 0u) << "the message's body holds its bytes";
    // Held by whoever still shares the message (an answer being made).
    std::shared_ptr<KLXHeader> sharer = message;
    message.reset();
    EXPECT_EQ(budget->used(), 80u);
    sharer.reset();
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_EQ(budget->tryReserve(100).bytes(), 100u);
}

// A share within the process's descriptor account (bodies' files, say): a
// reservation takes from both or from neither, units counted elsewhere (the
// accepted sockets) take from the account's room, and every way back gives
// to both.
TEST(KLBodyBudget, AShareWithinAnAccountTakesFromBothOrNeither)
{
    std::atomic<std::uint64_t> sockets{6};
    const auto account = std::make_shared<KLBodyBudget>(10, nullptr, [&sockets] { return sockets.load(); });
    const auto share = std::make_shared<KLBodyBudget>(5, account);

    KLBodyReservation first = share->tryReserve(3);
    EXPECT_EQ(first.bytes(), 3u);
    EXPECT_EQ(account->used(), 3u);
    EXPECT_EQ(account->room(), 1u);
    // The share has room, the account not: nothing is taken from either.
    EXPECT_EQ(share->tryReserve(2).bytes(), 0u);
    EXPECT_EQ(share->used(), 3u);
    EXPECT_EQ(account->used(), 3u);
    // A socket closes: now it fits.
    sockets = 5;
    KLBodyReservation second = share->tryReserve(2);
    EXPECT_EQ(second.bytes(), 2u);
    // The account has room no more, and the share is full.
    EXPECT_EQ(account->room(), 0u);
    sockets = 0;
    EXPECT_EQ(share->tryReserve(1).bytes(), 0u);
    EXPECT_EQ(account->used(), 5u);
    // Grown within both, or not at all.
    EXPECT_FALSE(first.tryGrow(1));
    second = KLBodyReservation();
    EXPECT_TRUE(first.tryGrow(2));
    EXPECT_EQ(first.bytes(), 5u);
    EXPECT_EQ(account->used(), 5u);

    // Counted without a reservation by an owner that keeps its own count.
    account->take(4);
    EXPECT_EQ(account->room(), 1u);
    account->release(4);
    first = KLBodyReservation();
    EXPECT_EQ(share->used(), 0u);
    EXPECT_EQ(account->used(), 0u);
    EXPECT_EQ(account->room(), 10u);
}

} // namespace
