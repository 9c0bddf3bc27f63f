// KLExchange: where the request on one connection of an HTTP server is in its
// life, as one named step. Each connection carries its record
// (KLTransceiverConnection::exchange, the step beside the connection's other
// work) and the server resets it for each pipelined request; every change of
// step goes through nextExchangeStep, and what follows from a step (may the
// next request go, does the connection count as busy) is a pure function of
// it, so that every case can be driven from a table without a socket.
//
// A request is read, handed to the request handler, answered (at once, or
// later, posted back to the loop from a script runner, when the handler says
// so), and then the next request begins.
//
// Threads: only the receive loop that owns the connection reads or changes
// the record; others post to it. No lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KLXHeader;

enum class KLExchangeStep : std::uint8_t {
    // The request's bytes are awaited or being read (also: nothing of the
    // next request has come yet).
    Reading,
    // Complete and handed to the request handler, which is at it now.
    Delivered,
    // The handler said the answer comes later, from another thread, which
    // posts it to the connection's loop: the connection waits for it, and
    // the loop takes the connection on once it is queued. (Set during the
    // delivery: a posted answer is taken only after the handler returned.)
    AwaitingAnswer,
    // The answer made elsewhere has come back to the loop and is being
    // handed over there: it goes out at once, not posted again.
    AnswerArrived,
    // The answer is queued; the next request's bytes, carried over from this
    // one's input, wait for their work item.
    Answered,
};

enum class KLExchangeEvent : std::uint8_t {
    // The request's header block is complete: it goes to the handler.
    Complete,
    // The handler will answer later, from another thread.
    Defer,
    // The later answer reached the connection's loop.
    Arrive,
    // The request's answer was queued on the connection.
    Answer,
    // The handler returned from the delivery, or the loop from handing
    // over an answer that came back to it.
    Return,
    // The next request begins.
    Next,
};

const char* exchangeStepName(KLExchangeStep step);
const char* exchangeEventName(KLExchangeEvent event);

// The step an event leads to; the step itself when the event does not apply
// to it (an answer to a request that is still being read, a second answer,
// a next request while an answer is outstanding).
KLExchangeStep nextExchangeStep(KLExchangeStep step, KLExchangeEvent event);

// Whether the connection's next request may be taken: not while an answer is
// outstanding, nor while the connection's queued output is above its bound
// (it is taken up again when the output drains).
bool mayTakeRequest(KLExchangeStep step, bool outputAboveBound);

// Whether an answer is queued at once by whoever makes it: only while the
// loop holds the request (inside its delivery, or handing over an answer
// that came back to it). Any other is posted to the connection's loop.
constexpr bool answersAtOnce(KLExchangeStep step)
{
    return step == KLExchangeStep::Delivered || step == KLExchangeStep::AnswerArrived;
}

// Whether a queued answer was made after the delivery returned, so that the
// loop, not the delivery, takes the connection on.
constexpr bool answeredLater(KLExchangeStep step)
{
    return step == KLExchangeStep::AwaitingAnswer || step == KLExchangeStep::AnswerArrived;
}

// The connection counts as busy (it does not time out, is never taken for
// idle, and a peer that has ended its input still gets every answer) from
// the delivery until the next request is being read.
constexpr bool holdsConnection(KLExchangeStep step)
{
    return step != KLExchangeStep::Reading;
}

// One connection's record; its step is kept by the connection
// (KLTransceiverConnection::requestStep), which every thread may read.
struct KLExchange {
    // The message being read from the connection (null before its first
    // byte is taken, or once the request went to its handler).
    std::shared_ptr<KLXHeader> requestInProgress;
    // The joined task that the connection's requests share.
    std::string task;
    // The task the connection last joined with an answer.
    std::string joinedTask;
    // The delivered request while its answer is outstanding: the answer says
    // how the connection goes on, as the request asked.
    std::shared_ptr<KLXHeader> request;
    // The delivered request asked to close after its answer.
    bool closeAfter = false;
};
