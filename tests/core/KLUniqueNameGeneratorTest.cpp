/*
 * Tests KLUniqueNameGenerator. next() builds a name from the constructor's prefix followed by '*',
 * and withPrefix uses the prefix it is given. Either way the prefix is followed by eighteen digits
 * starting with 0, as isTimeStampedName checks. Names must differ across threads, across both
 * calls, and across calls made within one microsecond.
 */
#include "core/KLUniqueNameGenerator.h"

#include <gtest/gtest.h>

#include <latch>
#include "support/KLNameFormat.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(KLUniqueNameGenerator, NamesHaveTheFixedFormat)
{
    KLUniqueNameGenerator generator("_job");
    const std::string name = generator.next();
    // 23 = "_job*" (5) + 18 digits.
    EXPECT_EQ(name.size(), 23u);
    EXPECT_TRUE(isTimeStampedName(name, "_job*")) << name;
    const std::string id = generator.withPrefix("__commonError");
    // 13 for "__commonError" + 18 digits.
    EXPECT_EQ(id.size(), 13u + 7 + 11);
    EXPECT_TRUE(isTimeStampedName(id, "__commonError")) << id;
}

TEST(KLUniqueNameGenerator, NamesFromManyThreadsAreAllDifferent)
{
    KLUniqueNameGenerator generator("_job");
    constexpr int threads = 4, perThread = 2500;
    std::vector<std::vector<std::string>> made(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i)
                made[static_cast<size_t>(t)].push_back(i % 2 ? generator.next() : generator.withPrefix("_job*"));
        });
    for (std::thread& w : workers)
        w.join();
    std::set<std::string> distinct;
    for (const auto& list : made)
        distinct.insert(list.begin(), list.end());
    // All 4 × 2500 = 10000 names are distinct.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(threads * perThread));
}

TEST(KLUniqueNameGenerator, RapidCallsWithOnePrefixNeverRepeat)
{
    // Two calls within one microsecond must still differ.
    KLUniqueNameGenerator generator("x");
    std::string previous = generator.withPrefix("app");
    for (int i = 0; i < 1000; ++i) {
        const std::string current = generator.withPrefix("app");
        ASSERT_NE(current, previous);
        previous = current;
    }
}
