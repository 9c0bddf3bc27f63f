// KLConnectionPhase: the phase steps and the socket jobs' decisions.
#include "network/kltransceiver/KLConnectionPhase.h"

using Phase = KLConnectionPhase;

const char* phaseName(KLConnectionPhase phase)
{
    switch (phase) {
    case Phase::Open:
        return "open";
    case Phase::InputEnded:
        return "input ended";
    case Phase::Closing:
        return "closing";
    case Phase::Lingering:
        return "lingering";
    case Phase::Done:
        return "done";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

bool isPhaseStep(KLConnectionPhase from, KLConnectionPhase to)
{
    // Done is never left, not even for Done itself.
    if (from == Phase::Done)
        return false;
    switch (to) {
    case Phase::Open:
        // Open is the first phase, so no step leads back to it, not even from Open.
        return false;
    case Phase::InputEnded:
        return from == Phase::Open;
    case Phase::Closing:
        return from == Phase::Open || from == Phase::InputEnded;
    case Phase::Lingering:
        return from == Phase::Closing;
    case Phase::Done:
        // Every phase but Done may go straight to Done.
        return true;
    }
    return false;
}

bool KLConnectionPhaseCell::advance(KLConnectionPhase from, KLConnectionPhase to)
{
    if (!isPhaseStep(from, to))
        return false;
    // The strong form cannot fail spuriously, so false means the phase was not `from`; of two
    // callers racing from one phase, only one succeeds.
    return phase_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

KLConnectionPhase KLConnectionPhaseCell::advanceToward(KLConnectionPhase to)
{
    KLConnectionPhase from = get();
    // On a lost race the weak exchange loads the phase that now holds into from, and the step is
    // checked again against it; a spurious failure just loops.
    while (isPhaseStep(from, to)) {
        if (phase_.compare_exchange_weak(from, to, std::memory_order_acq_rel))
            return from;
    }
    // For example, asking for Lingering from Lingering or from Open moves nothing and returns
    // Lingering.
    return to;
}

KLReceiveDecision decideReceive(const KLConnectionFacts& facts, const KLPollReport& report)
{
    if (facts.phase == Phase::Done || report.invalid)
        return {KLReceiveStep::Remove, false};
    // TLS may hold bytes already read though poll reported nothing, so buffered input counts as
    // readable.
    const bool readNow = report.readable || facts.inputBuffered;
    switch (facts.phase) {
    case Phase::Lingering:
        // What the peer still sends is read and dropped, until it ends.
        return {report.readable ? KLReceiveStep::Read : KLReceiveStep::Watch, report.urgent};
    case Phase::Closing:
    case Phase::InputEnded:
        // Even with no more input taken, a TLS write that waits for the socket to become readable
        // needs a read.
        if (facts.transportWantsRead)
            return {report.readable ? KLReceiveStep::Read : KLReceiveStep::Watch, false};
        // Input ended with no output and no work left: nothing more can happen, so it goes;
        // Closing waits for the send job instead.
        if (facts.phase == Phase::InputEnded && !facts.outputQueued && !facts.workPending)
            return {KLReceiveStep::Remove, false};
        return {KLReceiveStep::Pause, false};
    case Phase::Open:
        if (facts.transportWantsRead)
            return {readNow ? KLReceiveStep::Read : KLReceiveStep::Watch, report.urgent};
        if (!facts.roomForInput)
            return {KLReceiveStep::Pause, false};
        return {readNow ? KLReceiveStep::Read : KLReceiveStep::Watch, report.urgent};
    case Phase::Done:
        break;
    }
    return {KLReceiveStep::Remove, false};
}

bool receiveMayRemove(KLConnectionPhase phase)
{
    // Without a report, invalid is false, and decideReceive then returns Remove only in these two
    // phases.
    return phase == Phase::InputEnded || phase == Phase::Done;
}

KLSendStep decideSend(const KLConnectionFacts& facts, const KLPollReport& report)
{
    if (facts.phase == Phase::Done || report.invalid)
        return KLSendStep::Remove;
    // Our write side is shut: nothing more can go out.
    if (facts.phase == Phase::Lingering)
        return KLSendStep::Idle;
    // Queued output or a waiting TLS write comes first, in Closing as in the other live phases.
    if (facts.outputQueued || facts.transportWantsWrite)
        return report.writable ? KLSendStep::Write : KLSendStep::Watch;
    if (facts.phase == Phase::Closing)
        return facts.nothingWritten ? KLSendStep::Remove : KLSendStep::FinishOutput;
    return KLSendStep::Idle;
}
