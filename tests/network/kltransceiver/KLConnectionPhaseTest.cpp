// A connection's phase steps and the socket jobs' decisions, as tables: no
// socket, no thread.
#include "network/kltransceiver/KLConnectionPhase.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Phase = KLConnectionPhase;
// Every phase, in forward order. The loops below walk all pairs or all phases from this list, so a
// phase left out here goes untested.
constexpr Phase allPhases[] = {Phase::Open, Phase::InputEnded, Phase::Closing, Phase::Lingering, Phase::Done};

// Builds facts for one phase from the three flags the cases vary most. Room for input defaults to
// true. Other fields keep the KLConnectionFacts defaults, and cases set them one by one
// afterwards.
KLConnectionFacts factsOf(Phase phase, bool output = false, bool work = false, bool room = true)
{
    KLConnectionFacts facts;
    facts.phase = phase;
    facts.outputQueued = output;
    facts.workPending = work;
    facts.roomForInput = room;
    return facts;
}

// Only readability is required. The other flags default to false, so reportOf(true) is a plain
// readable poll and {} is a poll that reported nothing.
KLPollReport reportOf(bool readable, bool writable = false, bool urgent = false, bool invalid = false)
{
    KLPollReport report;
    report.readable = readable;
    report.writable = writable;
    report.urgent = urgent;
    report.invalid = invalid;
    return report;
}

} // namespace

TEST(KLConnectionPhase, PhasesOnlyMoveForwardAndDoneIsFinal)
{
    // The allowed steps; every other pair is refused.
    const std::vector<std::pair<Phase, Phase>> allowed = {
        {Phase::Open, Phase::InputEnded},   {Phase::Open, Phase::Closing},   {Phase::InputEnded, Phase::Closing},
        {Phase::Closing, Phase::Lingering}, {Phase::Open, Phase::Done},      {Phase::InputEnded, Phase::Done},
        {Phase::Closing, Phase::Done},      {Phase::Lingering, Phase::Done},
    };
    // All 25 ordered pairs of the five phases are checked, same-phase pairs included. None of
    // those is in the allowed list, so a phase stepping to itself must be refused.
    for (Phase from : allPhases) {
        for (Phase to : allPhases) {
            bool expected = false;
            // The list is searched rather than indexed, so its order does not matter; expected
            // ends true only if the pair appears in it.
            for (const auto& step : allowed)
                expected = expected || (step.first == from && step.second == to);
            EXPECT_EQ(expected, isPhaseStep(from, to)) << phaseName(from) << " -> " << phaseName(to);
        }
    }
}

TEST(KLConnectionPhase, AStepMovesOnlyFromTheExpectedPhaseAndOneOfTwoRacersWins)
{
    // A new cell starts in Open, as the get below confirms.
    KLConnectionPhaseCell cell;
    // advance moves only when the current phase equals its first argument. Here it fails and
    // leaves the cell in Open.
    EXPECT_FALSE(cell.advance(Phase::Closing, Phase::Lingering)) << "not in the expected phase";
    EXPECT_EQ(Phase::Open, cell.get());
    EXPECT_TRUE(cell.advance(Phase::Open, Phase::InputEnded));
    EXPECT_FALSE(cell.advance(Phase::InputEnded, Phase::Open)) << "never backwards";
    // From InputEnded, Closing is an allowed step, so advanceToward moves the cell and returns the
    // phase it found.
    EXPECT_EQ(Phase::InputEnded, cell.advanceToward(Phase::Closing)) << "reports where it came from";
    EXPECT_EQ(Phase::Closing, cell.get());
    // Going back from Closing to InputEnded is refused, so the cell keeps Closing.
    EXPECT_EQ(Phase::InputEnded, cell.advanceToward(Phase::InputEnded)) << "no step: stays";
    EXPECT_EQ(Phase::Closing, cell.get());

    // Two threads finishing the same closing connection: exactly one does.
    for (int round = 0; round < 200; ++round) {
        // Each round uses a fresh cell, so both threads race on the same Closing to Lingering
        // step. Two hundred rounds give the interleavings a chance to vary.
        KLConnectionPhaseCell racing;
        ASSERT_TRUE(racing.advance(Phase::Open, Phase::Closing));
        int wins[2] = {0, 0};
        // Each thread writes its own slot, and join comes before the sum is read, so the other
        // thread's result is visible to the check.
        std::thread other([&] { wins[1] = racing.advance(Phase::Closing, Phase::Lingering); });
        wins[0] = racing.advance(Phase::Closing, Phase::Lingering);
        other.join();
        // A sum of 2 would mean both threads took the step, and 0 that neither did.
        ASSERT_EQ(1, wins[0] + wins[1]);
        EXPECT_EQ(Phase::Lingering, racing.get());
    }
}

TEST(KLConnectionPhase, TheReceiveJobsDecisionIsAFunctionOfPhaseFactsAndPoll)
{
    // One row per situation: the name printed on failure, the inputs, and the expected step with
    // its flag. The rows set that flag only when the report is urgent.
    struct Case {
        const char* what;
        KLConnectionFacts facts;
        KLPollReport report;
        KLReceiveDecision expected;
    };
    using S = KLReceiveStep;
    KLConnectionFacts buffered = factsOf(Phase::Open);
    buffered.inputBuffered = true;
    // Output queued and no room for input: the above-a-bound state the rows below name.
    KLConnectionFacts bufferedFull = factsOf(Phase::Open, true, false, false);
    bufferedFull.inputBuffered = true;
    // Closing while the transport must read before it can write. It is the only Closing row
    // expected to read.
    KLConnectionFacts closingTlsWrite = factsOf(Phase::Closing, true);
    closingTlsWrite.transportWantsRead = true;
    KLConnectionFacts fullTlsWrite = factsOf(Phase::Open, true, false, false);
    fullTlsWrite.transportWantsRead = true;
    const std::vector<Case> cases = {
        {"open, nothing reported", factsOf(Phase::Open), {}, {S::Watch, false}},
        {"open, readable", factsOf(Phase::Open), reportOf(true), {S::Read, false}},
        {"open, urgent and readable", factsOf(Phase::Open), reportOf(true, false, true), {S::Read, true}},
        {"open, urgent only", factsOf(Phase::Open), reportOf(false, false, true), {S::Watch, true}},
        {"open, bytes held in the transport", buffered, {}, {S::Read, false}},
        {"open above a bound: reading pauses",
         factsOf(Phase::Open, true, false, false),
         reportOf(true),
         {S::Pause, false}},
        {"above a bound, held bytes do not spin", bufferedFull, {}, {S::Pause, false}},
        {"above a bound, a write waiting for input still reads", fullTlsWrite, reportOf(true), {S::Read, false}},
        {"open, descriptor gone", factsOf(Phase::Open), reportOf(false, false, false, true), {S::Remove, false}},
        {"input ended, answer queued", factsOf(Phase::InputEnded, true), {}, {S::Pause, false}},
        {"input ended, request in work", factsOf(Phase::InputEnded, false, true), {}, {S::Pause, false}},
        {"input ended, all done", factsOf(Phase::InputEnded), {}, {S::Remove, false}},
        {"closing: nothing is read", factsOf(Phase::Closing, true), reportOf(true), {S::Pause, false}},
        {"closing, a write waiting for input", closingTlsWrite, reportOf(true), {S::Read, false}},
        {"lingering, nothing yet", factsOf(Phase::Lingering), {}, {S::Watch, false}},
        {"lingering, the peer sent more", factsOf(Phase::Lingering), reportOf(true), {S::Read, false}},
        {"done", factsOf(Phase::Done), reportOf(true), {S::Remove, false}},
    };
    // Each row is checked even after an earlier one fails, with its name attached.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, decideReceive(c.facts, c.report)) << c.what;
}

TEST(KLConnectionPhase, OnlyThePhasesSaidToAllowItAreEverRemovedWithoutAPoll)
{
    // Every combination of the facts: a phase in which some combination is
    // removed must be one receiveMayRemove names, and the other way round
    // (a phase named needlessly costs the facts after every request).
    for (Phase phase : allPhases) {
        bool removedOnce = false;
        // 64 values give one bit to each of the six boolean facts: bits 1, 2 and 4 go to factsOf,
        // and 8, 16 and 32 to the fields set after it. For example, bits = 12 means no output, no
        // work, room for input, nothing written.
        for (unsigned bits = 0; bits < 64; ++bits) {
            KLConnectionFacts facts = factsOf(phase, bits & 1, bits & 2, bits & 4);
            facts.nothingWritten = bits & 8;
            facts.inputBuffered = bits & 16;
            facts.transportWantsRead = bits & 32;
            // The report is empty, so any Remove here comes from the facts alone, not from an
            // invalid descriptor.
            removedOnce = removedOnce || decideReceive(facts, {}).step == KLReceiveStep::Remove;
        }
        // The phase number printed identifies which phase disagreed.
        EXPECT_EQ(receiveMayRemove(phase), removedOnce) << static_cast<int>(phase);
    }
}

TEST(KLConnectionPhase, TheSendJobsDecisionIsAFunctionOfPhaseFactsAndPoll)
{
    struct Case {
        const char* what;
        KLConnectionFacts facts;
        KLPollReport report;
        KLSendStep expected;
    };
    using S = KLSendStep;
    // The transport must write before it can read, so even with nothing queued the send job
    // writes.
    KLConnectionFacts tlsRead = factsOf(Phase::Open);
    tlsRead.transportWantsWrite = true;
    // Closing with nothing queued and nothing ever written is removed at once. The same phase with
    // its first answer still queued waits for room instead.
    KLConnectionFacts closingSilent = factsOf(Phase::Closing);
    closingSilent.nothingWritten = true;
    KLConnectionFacts closingFirstAnswer = factsOf(Phase::Closing, true);
    closingFirstAnswer.nothingWritten = true;
    const std::vector<Case> cases = {
        {"open, nothing queued", factsOf(Phase::Open), reportOf(false, true), S::Idle},
        {"open, output waits for room", factsOf(Phase::Open, true), {}, S::Watch},
        {"open, output and room", factsOf(Phase::Open, true), reportOf(false, true), S::Write},
        {"a read waiting for room", tlsRead, reportOf(false, true), S::Write},
        {"input ended, output and room", factsOf(Phase::InputEnded, true), reportOf(false, true), S::Write},
        {"input ended, nothing queued", factsOf(Phase::InputEnded), reportOf(false, true), S::Idle},
        {"closing, output left", factsOf(Phase::Closing, true), reportOf(false, true), S::Write},
        {"closing, all out", factsOf(Phase::Closing), {}, S::FinishOutput},
        {"closing, nothing ever said: it goes at once", closingSilent, {}, S::Remove},
        {"closing, its first answer still queued", closingFirstAnswer, {}, S::Watch},
        {"lingering: our side is shut", factsOf(Phase::Lingering, true), reportOf(false, true), S::Idle},
        {"descriptor gone", factsOf(Phase::Open, true), reportOf(false, false, false, true), S::Remove},
        {"done", factsOf(Phase::Done, true), reportOf(false, true), S::Remove},
    };
    // A send decision is a single step, compared directly for each row.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, decideSend(c.facts, c.report)) << c.what;
}
