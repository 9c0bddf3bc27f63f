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
    case Step::Deferred:
        return "deferred";
    case Step::AwaitingAnswer:
        return "awaiting answer";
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
        return step == Step::Delivered ? Step::Deferred : step;
    case Event::Answer:
        if (step == Step::Delivered || step == Step::Deferred || step == Step::AwaitingAnswer)
            return Step::Answered;
        return step;
    case Event::Return:
        // Returned without an answer and with none to come (a message for no
        // server of the handler): nothing holds the next request back.
        if (step == Step::Delivered)
            return Step::Reading;
        return step == Step::Deferred ? Step::AwaitingAnswer : step;
    case Event::Next:
        return step == Step::Answered ? Step::Reading : step;
    }
    return step;
}

bool mayTakeRequest(KLExchangeStep step, bool outputAboveBound)
{
    return (step == Step::Reading || step == Step::Answered) && !outputAboveBound;
}
