// The Date field's value: the fixed form at known instants, and the current
// second's text.
#include "network/http/KLHttpDate.h"

#include "platform/KLPlatformTime.h"
#include "support/KLTestHttpHead.h"

#include <gtest/gtest.h>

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
