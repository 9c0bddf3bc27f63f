// KLConnectionPhase: where one connection is in its life, and what the two
// socket jobs do with it. The phase is the one piece of state that several
// threads look at (the receive job, the send job, the thread that answers,
// the housekeeping thread); it moves forward only, through
// KLConnectionPhaseCell::advance, never by setting loose flags.
//
// The decisions are pure functions of the phase, a few facts about the
// connection's buffers and what poll reported, so that every case can be
// driven from a table without a socket.
#pragma once

#include <atomic>
#include <cstdint>

enum class KLConnectionPhase : std::uint8_t {
    // Requests are read and answers written.
    Open,
    // The peer shut its write side: answers still go out, nothing more is
    // read; the connection goes once its last answer is out.
    InputEnded,
    // Closed after an answer: the queued output drains, nothing more is read.
    Closing,
    // The answer is out and our write side is shut: what the peer still
    // sends is read and dropped until it ends too (or a short time runs out),
    // so closing never resets the answer away.
    Lingering,
    // Its life is over: the connection is removed.
    Done,
};

const char* phaseName(KLConnectionPhase phase);

// Whether a connection may go from one phase to the other. Phases only move
// forward; Done is reached from everywhere and left never.
bool isPhaseStep(KLConnectionPhase from, KLConnectionPhase to);

// One atomic phase, changed only by a compare-exchange from the phase the
// caller expects: of two threads racing from one phase, exactly one moves it.
class KLConnectionPhaseCell {
public:
    KLConnectionPhase get() const { return phase_.load(std::memory_order_acquire); }
    // Moves from `from` to `to`; false (nothing changed) when the phase is
    // not `from` or the step is not allowed.
    bool advance(KLConnectionPhase from, KLConnectionPhase to);
    // Moves from whichever phase holds now to `to` when that step is allowed;
    // returns the phase it moved from, or `to` itself when it did not move.
    KLConnectionPhase advanceToward(KLConnectionPhase to);

private:
    std::atomic<KLConnectionPhase> phase_{KLConnectionPhase::Open};
};

// Where a connection that no request holds stands when a newcomer needs its
// place, the first to go first.
enum class KLEvictionTier : std::uint8_t {
    // No step forward within its grace since the accept, or within its
    // shield since its last one: silent, or stuck mid-record or mid-head.
    Stalled,
    // Accepted within the grace and no step yet: it may still be sending
    // its first bytes.
    Arriving,
    // Made a step forward within the shield.
    Progressing,
};

// What the socket jobs know about a connection at one moment besides its
// phase. A fact may be a step behind (another thread changes it); every
// decision is taken again on the next pass, so a stale fact costs a pass.
struct KLConnectionFacts {
    KLConnectionPhase phase = KLConnectionPhase::Open;
    // Output waits to be written.
    bool outputQueued = false;
    // Not one byte was ever written on it: a close has no answer to protect
    // and need not linger.
    bool nothingWritten = false;
    // Unread input, or a request of this connection is being processed.
    bool workPending = false;
    // Unread input and queued output are under their bounds: more may be read.
    bool roomForInput = true;
    // Bytes were read from the socket but not handed out yet (TLS): read
    // again without waiting for the socket.
    bool inputBuffered = false;
    // The transport must read before it can write on (a TLS write that
    // waits for the socket to become readable), or the other way round.
    bool transportWantsRead = false;
    bool transportWantsWrite = false;
};

// What poll reported for a connection's socket (all false: nothing, or the
// decision is taken without polling).
struct KLPollReport {
    bool readable = false; // data or end of input
    bool writable = false;
    bool urgent = false;  // urgent (out-of-band) data waits
    bool invalid = false; // the descriptor is not open
};

enum class KLReceiveStep : std::uint8_t {
    Watch,  // keep it in the poll; nothing to read now
    Read,   // read now
    Pause,  // leave it out of the poll until something changes
    Remove, // its life is over
};

struct KLReceiveDecision {
    KLReceiveStep step = KLReceiveStep::Pause;
    // Take the urgent byte (and drop it) before anything else.
    bool takeUrgent = false;
    bool operator==(const KLReceiveDecision&) const = default;
};

enum class KLSendStep : std::uint8_t {
    Idle,         // nothing to write: leave it out of the poll
    Watch,        // output waits for the socket to take it
    Write,        // write now
    FinishOutput, // closing and all is out: shut our write side, linger
    Remove,       // its life is over (closing with nothing ever said: at once)
};

// The receive job's decision for one connection. Remove also answers "may a
// half-closed connection go now?" for the threads that finish its work: they
// wake the receive job, which carries it out.
KLReceiveDecision decideReceive(const KLConnectionFacts& facts, const KLPollReport& report);
// Whether decideReceive, asked without a poll report, can remove a
// connection in this phase at all: only one whose input ended or whose life
// is over. A thread that finishes a piece of work asks this first, and
// gathers the facts only then: an open connection is asked after every
// request.
bool receiveMayRemove(KLConnectionPhase phase);
// The send job's decision for one connection; also what follows a write or a
// close on the thread that did it.
KLSendStep decideSend(const KLConnectionFacts& facts, const KLPollReport& report);
