// The Date field's value: the fixed form at known instants, and the current
// second's text, on every thread that asks at once.
#include "network/http/KLHttpDate.h"

#include "platform/KLPlatformTime.h"
#include "support/KLTestHttpHead.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

TEST(KLHttpDate, InstantsAreWrittenInTheFixedForm)
{
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},  {1797276376, "Mon, 14 Dec 2026 19:26:16 GMT"},
        {4133937600, "Fri, 31 Dec 2100 12:00:00 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KLHttpDate::format(c.seconds), c.text);
        EXPECT_TRUE(testIsHttpDate(c.text));
    }
}

TEST(KLHttpDate, NowIsTheCurrentSecond)
{
    const std::int64_t before = klplatform::systemTicks() / 10000000;
    const std::string now = KLHttpDate::now();
    const std::int64_t after = klplatform::systemTicks() / 10000000;
    EXPECT_TRUE(now == KLHttpDate::format(before) || now == KLHttpDate::format(after)) << now;
}

TEST(KLHttpDate, EveryThreadThatAsksAtOnceGetsTheCurrentSecond)
{
    // Answer writers on several receive loops ask together, across the turn
    // of a second, when the text is made anew; each gets the whole text of
    // the second it asked in (ThreadSanitizer sees a text made by one thread
    // while another reads it).
    constexpr int threads = 4;
    const std::int64_t first = klplatform::systemTicks() / 10000000;
    std::latch start(threads);
    std::vector<std::string> failures(threads);
    std::vector<char> turned(threads, 0);
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t)
        askers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Until the next second has begun (bounded: a few
            // seconds at most).
            for (int i = 0; i < 100000000 && !turned[t] && failures[t].empty(); ++i) {
                const std::int64_t before = klplatform::systemTicks() / 10000000;
                const std::string now = KLHttpDate::now();
                const std::int64_t after = klplatform::systemTicks() / 10000000;
                if (now != KLHttpDate::format(before) && now != KLHttpDate::format(after))
                    failures[t] = now;
                turned[t] = before > first;
            }
        });
    for (std::thread& asker : askers)
        asker.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "");
        EXPECT_TRUE(turned[t]);
    }
}
