// The steps of a request on a connection and what follows from them, as
// tables: no socket, no thread.
#include "network/kltransceiver/KLExchange.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Step = KLExchangeStep;
using Event = KLExchangeEvent;
constexpr Step allSteps[] = {Step::Reading, Step::Delivered, Step::AwaitingAnswer, Step::AnswerArrived, Step::Answered};
constexpr Event allEvents[] = {Event::Complete, Event::Defer, Event::Arrive, Event::Answer, Event::Return, Event::Next};

} // namespace

TEST(KLExchange, EachEventMovesOnlyTheStepsItAppliesTo)
{
    // The moves; every other pair leaves the step as it is.
    const std::vector<std::tuple<Step, Event, Step>> moves = {
        {Step::Reading, Event::Complete, Step::Delivered},
        {Step::Delivered, Event::Defer, Step::AwaitingAnswer},
        {Step::AwaitingAnswer, Event::Arrive, Step::AnswerArrived},
        // Answered during the delivery, by an answer posted to the loop, or
        // by one handed over there.
        {Step::Delivered, Event::Answer, Step::Answered},
        {Step::AwaitingAnswer, Event::Answer, Step::Answered},
        {Step::AnswerArrived, Event::Answer, Step::Answered},
        // Returned with no answer and none to come: the next request may go.
        {Step::Delivered, Event::Return, Step::Reading},
        // A hand-over that queued nothing: the answer is still awaited.
        {Step::AnswerArrived, Event::Return, Step::AwaitingAnswer},
        {Step::Answered, Event::Next, Step::Reading},
    };
    for (Step from : allSteps) {
        for (Event event : allEvents) {
            Step expected = from;
            for (const auto& [step, on, to] : moves) {
                if (step == from && on == event)
                    expected = to;
            }
            EXPECT_EQ(expected, nextExchangeStep(from, event))
                << exchangeStepName(from) << " on " << exchangeEventName(event) << ": "
                << exchangeStepName(nextExchangeStep(from, event));
        }
    }
}

TEST(KLExchange, TheNextRequestWaitsForAnOutstandingAnswerAndForOutputBelowTheBound)
{
    const std::vector<std::tuple<Step, bool, bool>> cases = {
        // step, output above the bound, may take the next request
        {Step::Reading, false, true},         {Step::Reading, true, false},        {Step::Answered, false, true},
        {Step::Answered, true, false},        {Step::Delivered, false, false},     {Step::AnswerArrived, false, false},
        {Step::AwaitingAnswer, false, false}, {Step::AwaitingAnswer, true, false},
    };
    for (const auto& [step, above, expected] : cases)
        EXPECT_EQ(expected, mayTakeRequest(step, above)) << exchangeStepName(step) << (above ? ", above" : "");
}

TEST(KLExchange, OnlyAnAnswerMadeWhileTheLoopHoldsTheRequestIsQueuedAtOnce)
{
    // step, queued at once by whoever makes it, taken on by the loop after
    // it is queued
    const std::vector<std::tuple<Step, bool, bool>> cases = {
        {Step::Reading, false, false},     {Step::Delivered, true, false}, {Step::AwaitingAnswer, false, true},
        {Step::AnswerArrived, true, true}, {Step::Answered, false, false},
    };
    for (const auto& [step, atOnce, later] : cases) {
        EXPECT_EQ(atOnce, answersAtOnce(step)) << exchangeStepName(step);
        EXPECT_EQ(later, answeredLater(step)) << exchangeStepName(step);
    }
}

TEST(KLExchange, TheConnectionIsHeldFromTheDeliveryUntilTheNextRequestIsRead)
{
    for (Step step : allSteps)
        EXPECT_EQ(step != Step::Reading, holdsConnection(step)) << exchangeStepName(step);

    // The paths of a request through its steps, and where each ends.
    struct Path {
        const char* what;
        std::vector<Event> events;
        Step last;
    };
    const std::vector<Path> paths = {
        {"answered during delivery", {Event::Complete, Event::Answer, Event::Return, Event::Next}, Step::Reading},
        {"answered later", {Event::Complete, Event::Defer, Event::Return, Event::Answer, Event::Next}, Step::Reading},
        {"answered later, handed over on the loop",
         {Event::Complete, Event::Defer, Event::Return, Event::Arrive, Event::Answer, Event::Return, Event::Next},
         Step::Reading},
        {"a hand-over that queued nothing",
         {Event::Complete, Event::Defer, Event::Arrive, Event::Return},
         Step::AwaitingAnswer},
        {"never answered", {Event::Complete, Event::Return}, Step::Reading},
        {"a late answer is not taken for the next request's",
         {Event::Complete, Event::Defer, Event::Return, Event::Next, Event::Complete},
         Step::AwaitingAnswer},
        {"a second answer changes nothing", {Event::Complete, Event::Answer, Event::Answer}, Step::Answered},
    };
    for (const Path& path : paths) {
        Step step = Step::Reading;
        for (Event event : path.events)
            step = nextExchangeStep(step, event);
        EXPECT_EQ(path.last, step) << path.what << ": " << exchangeStepName(step);
    }
}
