// KLExchange: the steps of a request on a connection and what follows from
// them.
#include "network/kltransceiver/KLExchange.h"

using Step = KLExchangeStep;
using Event = KLExchangeEvent;

const char* exchangeStepName(KLExchangeStep step)
{
    switch (step) {
    case Step::Reading:
        return "reading";
    case Step::Delivered:
        return "delivered";
    case Step::AwaitingAnswer:
        return "awaiting answer";
    case Step::AnswerArrived:
        return "answer arrived";
    case Step::Answered:
        return "answered";
    }
    return "?";
}

const char* exchangeEventName(KLExchangeEvent event)
{
    switch (event) {
    case Event::Complete:
        return "complete";
    case Event::Defer:
        return "defer";
    case Event::Arrive:
        return "arrive";
    case Event::Answer:
        return "answer";
    case Event::Return:
        return "return";
    case Event::Next:
        return "next";
    }
    return "?";
}

KLExchangeStep nextExchangeStep(KLExchangeStep step, KLExchangeEvent event)
{
    switch (event) {
    case Event::Complete:
        return step == Step::Reading ? Step::Delivered : step;
    case Event::Defer:
        return step == Step::Delivered ? Step::AwaitingAnswer : step;
    case Event::Arrive:
        return step == Step::AwaitingAnswer ? Step::AnswerArrived : step;
    case Event::Answer:
        return step == Step::Delivered || answeredLater(step) ? Step::Answered : step;
    case Event::Return:
        // Returned without an answer and with none to come (a message for no
        // server of the handler): nothing holds the next request back.
        if (step == Step::Delivered)
            return Step::Reading;
        // A hand-over that queued nothing: the answer is still awaited.
        return step == Step::AnswerArrived ? Step::AwaitingAnswer : step;
    case Event::Next:
        return step == Step::Answered ? Step::Reading : step;
    }
    return step;
}

bool mayTakeRequest(KLExchangeStep step, bool outputAboveBound)
{
    return (step == Step::Reading || step == Step::Answered) && !outputAboveBound;
}
