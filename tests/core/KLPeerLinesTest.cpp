/*
 * Tests the rate limit on error lines about peers. KLPeerLineLimit::admit(now, leftOut) lets at
 * most one line through per interval and reports how many were refused since the last line it let
 * through. withLeftOutCount appends that count to the text. printPeerLine keeps a separate limit
 * for each KLPeerLine kind on the platform steady clock and writes the lines to stderr, which
 * klconsole::Capture collects.
 */
#include "core/KLPeerLines.h"

#include "core/KLConsole.h"
#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t second = KLPeerLineLimit::intervalNanoseconds;

TEST(KLPeerLines, AtMostOneLineASecondAndTheNextPrintedCountsTheOnesLeftOut)
{
    struct Step {
        std::int64_t at;
        bool printed;
        std::uint64_t leftOut; // when printed
    };
    // Traced: 0 prints; 1 and second - 1 are refused; second prints with 2 left out; second + 5 is
    // refused; 10 × second prints with 1; 11 × second prints with 0.
    const Step steps[] = {
        {0, true, 0},           {1, false, 0},          {second - 1, false, 0}, {second, true, 2},
        {second + 5, false, 0}, {10 * second, true, 1}, {11 * second, true, 0},
    };
    KLPeerLineLimit limit;
    for (const Step& step : steps) {
        // Preset to 99 so a stale value would show. The value is compared only on printed steps.
        std::uint64_t leftOut = 99;
        EXPECT_EQ(limit.admit(step.at, leftOut), step.printed) << step.at;
        if (step.printed) {
            EXPECT_EQ(leftOut, step.leftOut) << step.at;
        }
    }
    // A count of zero leaves the text unchanged.
    EXPECT_EQ(withLeftOutCount("accept: TLS handshake failed", 0), "accept: TLS handshake failed");
    EXPECT_EQ(withLeftOutCount("accept: TLS handshake failed", 1999),
              "accept: TLS handshake failed (and 1999 more like it left out)");
}

TEST(KLPeerLines, EachKindIsLimitedOnItsOwnOnThePlatformClock)
{
    klconsole::Capture capture;
    // All 2000 lines fall within one instant of the clock, so only the first prints and the other
    // 1999 are counted.
    for (int i = 0; i < 2000; ++i)
        printPeerLine(KLPeerLine::ConnectionSetupFailed, "accept: TLS handshake failed");
    // ReceiveFailed has its own budget, so its first line prints despite the flood of the other
    // kind. The repeat on the next line is refused.
    printPeerLine(KLPeerLine::ReceiveFailed, "KLSocketIPvx::Receive(): error in read (errno=104) reset");
    printPeerLine(KLPeerLine::ReceiveFailed, "KLSocketIPvx::Receive(): error in read (errno=104) reset");
    EXPECT_EQ(capture.err(), "accept: TLS handshake failed\n"
                             "KLSocketIPvx::Receive(): error in read (errno=104) reset\n");
    // Moving the clock exactly one interval lets the next ConnectionSetupFailed line through,
    // carrying the 1999 refused earlier. The one after it is refused again.
    klplatform::advanceSteadyClockForTests(second);
    printPeerLine(KLPeerLine::ConnectionSetupFailed, "accept: TLS handshake failed");
    printPeerLine(KLPeerLine::ConnectionSetupFailed, "accept: TLS handshake failed");
    EXPECT_EQ(capture.err(), "accept: TLS handshake failed\n"
                             "KLSocketIPvx::Receive(): error in read (errno=104) reset\n"
                             "accept: TLS handshake failed (and 1999 more like it left out)\n");
    // Peer lines never go to stdout.
    EXPECT_EQ(capture.out(), "");
}

} // namespace
