// KLHttpLimits: every limit and default duration of the request path, in one
// place. The parser applies the message limits, connections the buffer
// bounds, the listeners the connection budget, housekeeping the timeouts and
// deadlines, the script runner the script limits.
//
// The fixed limits are constants. The others are the settings of one hub:
// the hub keeps a copy of the record it was built with (tests hand it shorter
// durations or a lower cap so that they can be observed quickly) and every
// part of the request path reads them from there, or from a default-built
// record where no hub is at hand. No other file states any of these numbers.
// Read-only once the hub is built, so any thread reads it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct KLHttpLimits {
    // ---- What one message may hold (fixed) ----

    // Start line of a message, without its CR LF; past it: 431.
    static constexpr std::size_t requestLine = 8 * 1024;
    // One header line, without its CR LF; past it: 431.
    static constexpr std::size_t headerLine = 8 * 1024;
    // The whole header block, empty lines before the start line included;
    // past it: 431.
    static constexpr std::size_t headerBlock = 64 * 1024;
    // Header lines of one message; past it: 431.
    static constexpr std::size_t headerFields = 100;
    // Announced body length (Content-Length); past it: 413.
    static constexpr std::uint64_t body = 64ull * 1024 * 1024;
    // Form fields and multipart parts of one message, query and body
    // together; past it: 400.
    static constexpr std::size_t formBlocks = 1000;

    // A body that a CGI program or PHP script reads is held in memory up to
    // this length; a longer one is written to an unnamed temporary file as
    // it arrives, and the child reads it from there. A body that no answer
    // reads (a file, the not-found page) is dropped as it arrives.
    static constexpr std::uint64_t bodyInMemory = 1024 * 1024;
    // Bytes of bodies that all connections hold in memory together; past
    // it, further script bodies go to files whatever their length.
    std::uint64_t bufferedBodies = 64ull * 1024 * 1024;
    // Bytes of bodies and of long script answers that all connections hold
    // in files together (the temporary folder may be a tmpfs, which is
    // memory again); a body or an answer that would take them past it is
    // refused with 503 and a line that says why.
    std::uint64_t spooledBodies = 1024ull * 1024 * 1024;
    // Bytes of script answers that all runs and connections hold in memory
    // together (each at most scriptOutputInMemory); past it, a run's further
    // output goes to its unnamed file as a long answer's does.
    std::uint64_t scriptAnswersInMemory = 16ull * 1024 * 1024;

    // ---- What one connection may hold (fixed) ----

    // Received bytes a connection holds before it stops reading until the
    // server has taken them.
    static constexpr std::size_t bufferedInput = 1024 * 1024;
    // Bytes queued for sending on one connection before it stops reading
    // (and so taking further requests) until the peer has taken some.
    static constexpr std::size_t queuedOutput = 1024 * 1024;
    // Files held open by the answers queued on one connection before it
    // stops reading (and taking further requests) until one of them is out.
    static constexpr std::size_t queuedFiles = 4;
    // A file of up to this many bytes is read into the answer (and kept in
    // memory by the open-file cache); a larger one is sent from its
    // descriptor.
    static constexpr std::size_t smallFile = 16384;

    // ---- What one CGI or PHP run may take (fixed output, adjustable time) ----

    // Output of one run; past it the child is killed and the answer is 502.
    static constexpr std::uint64_t scriptOutput = 64ull * 1024 * 1024;
    // Output of one run held in memory; a longer answer keeps only its head
    // in memory and the rest in an unnamed temporary file, sent from there
    // as the peer takes it.
    static constexpr std::uint64_t scriptOutputInMemory = 1024 * 1024;
    // Run time of one child before it is killed and the answer is 504.
    std::uint64_t scriptTimeLimitMilliseconds = 115000;

    // ---- Connections (adjustable) ----

    // Connections the process keeps open at the same time, all listening
    // servers together; 0 takes it from the process's descriptor limit
    // (connectionBudgetFor). At the budget a newcomer takes the place of a
    // connection that no request holds (idle, or with only part of a header
    // block or handshake): first those that made no step forward within
    // their grace or shield below, oldest first; a listener waits up to the
    // grace for one before it takes another.
    std::size_t connectionBudget = 0;
    // How long a connection that has made no step forward yet is left to
    // make its first one (its first handshake message or header block)
    // before it may be closed for a newcomer. A flood that reconnects as
    // fast as it is closed would otherwise replace a whole budget every few
    // milliseconds, faster than a client under load sends its first bytes.
    std::uint64_t firstStepGraceMicroseconds = 100000;
    // How long a connection's last step forward (a handshake message taken
    // or answered, a whole header block, an answer) keeps it behind those
    // that made none. A client under load takes tens of milliseconds
    // between its steps; a peer stuck in the middle of a record or a header
    // block has no such step and gains nothing.
    std::uint64_t progressShieldMicroseconds = 1000000;
    // Most connections a listener at the budget closes in one round for
    // the peers that wait (and at most a quarter of the budget).
    static constexpr std::size_t evictionBatch = 64;
    // Most peers a receive loop accepts in one pass before it reads its
    // connections again.
    static constexpr std::size_t acceptsPerPass = 16;
    // Inactivity of a connection (no input arrived, no output queued) before
    // housekeeping closes it.
    std::uint64_t connectionTimeoutMicroseconds = 115000000;
    // Time from the first byte of a request to the end of its header block,
    // and for the first request of a connection from its accept; a peer that
    // takes longer is closed (with 408) however slowly it trickles.
    std::uint64_t headerDeadlineMicroseconds = 30000000;
    // Time a request body may take to arrive, from the end of its header
    // block: this much, plus bodyDeadlinePerBlock for every bodyDeadlineBlock
    // bytes it announces (bodyDeadlineFor). A peer that takes longer is
    // closed (with 408 when nothing of an answer went out).
    std::uint64_t bodyDeadlineMicroseconds = 30000000;
    std::uint64_t bodyDeadlinePerBlockMicroseconds = 1000000;
    static constexpr std::uint64_t bodyDeadlineBlock = 64 * 1024;
    // Time from the accept of a TLS connection to the end of its handshake.
    std::uint64_t tlsHandshakeDeadlineMicroseconds = 10000000;
    // How long a connection that was closed after its answer waits for the
    // peer's end of input (discarding what it sends) before it is dropped
    // (fixed).
    static constexpr std::uint64_t lingerMicroseconds = 2000000;
    // Before the servers halt at the end of the program: how long answers
    // still being written get to go out (fixed).
    static constexpr std::int64_t drainLimitNanoseconds = 1000000000;
    // Inactivity of an outgoing (client-side) endpoint before it is finished.
    std::uint64_t endpointTimeoutMicroseconds = 120000000;
    // Longest wait of an outgoing endpoint's connect, and of its TLS
    // handshake after that.
    int connectTimeoutMilliseconds = 10000;
    int clientHandshakeMilliseconds = 60000;
    // The longest single wait inside an outgoing TLS handshake: for the
    // server's bytes, and for the socket to take ours (fixed).
    static constexpr int handshakeReadWaitMilliseconds = 24;
    static constexpr int handshakeWriteWaitMilliseconds = 48000;

    // ---- CGI and PHP runs side by side (adjustable) ----

    // Runs at the same time; further ones wait for one to end. 0 takes it
    // from the processors and the descriptor limit (scriptRunnersFor).
    std::size_t scriptRunners = 0;

    // ---- Pace of the hub's loops (adjustable) ----

    // Pause between two attempts of a listener whose port cannot be bound.
    int listenRetryMilliseconds = 30000;
    // Longest wait of one accept; a stop cuts it short. A listener at the
    // connection budget with no idle connection to close waits this long for
    // a connection to end before it closes the peers that wait.
    int acceptWaitMilliseconds = 500;
    // Period of the housekeeping pass; a stop cuts it short.
    int housekeepingPeriodMilliseconds = 1000;
    // How long a buffer-processing job sleeps before it looks at its run
    // flag again; work and stops wake it at once.
    static constexpr int bufferJobWaitMilliseconds = 500;
    // After a failed poll (not an interruption) the socket jobs pause this
    // long, so a persistent failure cannot make them spin.
    static constexpr int pollFailurePauseMilliseconds = 10;
    // How often a listener at the connection budget looks whether one has
    // ended, and whether the connections it closed let go of their
    // descriptors (the socket jobs drop them on their next pass, at once).
    static constexpr int capPollMilliseconds = 10;
    static constexpr int releasePollMilliseconds = 1;
    // Peers refused at the budget are reported at most this often.
    static constexpr std::int64_t refusalReportNanoseconds = 1000000000;
    // How often the drain looks whether the answers still queued went out.
    static constexpr int drainPollMilliseconds = 10;
    // Buffer-processing jobs of one protocol server, and the hub's receive
    // loops (which answer what they read): connections are spread over
    // them, each connection always on the same one. 0 takes it from the
    // processors (processingJobsFor).
    std::size_t processingJobsPerServer = 0;

    // The deadline of a body of the given length (bodyDeadlineMicroseconds).
    std::uint64_t bodyDeadlineFor(std::uint64_t length) const
    {
        return bodyDeadlineMicroseconds + length / bodyDeadlineBlock * bodyDeadlinePerBlockMicroseconds;
    }

    // ---- The default number of processing jobs ----

    // processingJobsPerServer when set, else one less than the processors
    // (one is left to the send job, the listeners, the script runners and
    // the peer), at least 1. No upper bound: a larger machine gets more
    // receive loops, a smaller CPU set (taskset, a container) fewer.
    std::size_t processingJobsFor(unsigned processors) const
    {
        if (processingJobsPerServer > 0)
            return processingJobsPerServer;
        return processors > 1 ? processors - 1 : 1;
    }

    // ---- The default connection budget ----

    // Descriptors kept for everything but connections (listening sockets,
    // wakes, log, files being sent, children's pipes, spooled bodies): a
    // quarter of the limit, and at least this many.
    static constexpr std::size_t descriptorReserve = 64;

    // The descriptors kept out of the connection budget for a descriptor
    // limit (known, above 0).
    static std::size_t descriptorReserveFor(std::size_t limit)
    {
        return limit / 4 > descriptorReserve ? limit / 4 : descriptorReserve;
    }

    // The budget of the process: connectionBudget when set, else what the
    // descriptor limit leaves after the reserve (at least 1; no budget when
    // the limit is unknown or unlimited, given as 0 or less).
    std::size_t connectionBudgetFor(long descriptorLimit) const
    {
        if (connectionBudget > 0)
            return connectionBudget;
        if (descriptorLimit <= 0)
            return static_cast<std::size_t>(-1);
        const std::size_t limit = static_cast<std::size_t>(descriptorLimit);
        const std::size_t reserve = descriptorReserveFor(limit);
        return limit > reserve ? limit - reserve : 1;
    }

    // ---- The process's descriptor account (KLDescriptorAccount) ----

    // Descriptors the process keeps for itself whatever its load (standard
    // streams, listening sockets and their spares, wakes, pollers, the
    // folder watch, log files): this many, or a 32nd of a larger limit.
    static constexpr std::size_t ownDescriptors = 32;

    // The account for a descriptor limit: everything its load opens
    // (accepted sockets, queued answers' files, bodies and script answers in
    // files, script runs, the open-file cache) together; the limit less the
    // process's own (at least 1; no bound when the limit is unknown or
    // unlimited, given as 0 or less).
    static std::uint64_t descriptorAccountFor(long descriptorLimit)
    {
        if (descriptorLimit <= 0)
            return static_cast<std::uint64_t>(-1);
        const std::size_t limit = static_cast<std::size_t>(descriptorLimit);
        const std::size_t own = limit / 32 > ownDescriptors ? limit / 32 : ownDescriptors;
        return limit > own ? limit - own : 1;
    }

    // Bodies held in files at the same time: each holds a descriptor, which
    // comes out of the reserve, so they may take half of it and the rest
    // stays for files being sent and children's pipes. A body past it is
    // refused with 503 (no limit when the descriptor limit is unknown).
    std::size_t spooledBodyFilesFor(long descriptorLimit) const
    {
        if (descriptorLimit <= 0)
            return static_cast<std::size_t>(-1);
        return descriptorReserveFor(static_cast<std::size_t>(descriptorLimit)) / 2;
    }

    // ---- The default number of script runners ----

    // Scripts mostly wait (for their input, a database, a long poll), not
    // for a processor: at least this many runs of one script go side by
    // side on any machine, so that one long run does not hold the others.
    static constexpr std::size_t fewestScriptRunners = 16;
    // Descriptors one run holds at the most: its two pipes while the child
    // starts, its standard error, its process handle, its stop wake; once
    // the child runs (its ends of the pipes closed), the file of a long
    // answer fits in the same share. A hub takes its runners' shares from
    // the descriptor account for its whole life.
    static constexpr std::size_t descriptorsPerScriptRun = 6;

    // Runs of one script (one program or page file) take at most this many
    // of the runners: a fifth of them stays for the other scripts, so that
    // a burst of requests for one slow script (hundreds of large answers
    // that their peers never read) does not keep every other page waiting
    // until the burst has run. All of them with fewer than five.
    static std::size_t runnersForOneScript(std::size_t runners) { return runners - runners / 5; }

    // scriptRunners when set, else one per processor and at least
    // fewestScriptRunners for one script, and a quarter more, which the
    // runs of one script leave to the others (runnersForOneScript), as far
    // as half the descriptor reserve holds their descriptors (at least 1;
    // an unknown limit, 0 or less, bounds nothing).
    std::size_t scriptRunnersFor(unsigned processors, long descriptorLimit) const
    {
        if (scriptRunners > 0)
            return scriptRunners;
        const std::size_t oneScript = processors > fewestScriptRunners ? processors : fewestScriptRunners;
        std::size_t runners = oneScript + oneScript / 4;
        if (descriptorLimit > 0) {
            const std::size_t room =
                descriptorReserveFor(static_cast<std::size_t>(descriptorLimit)) / 2 / descriptorsPerScriptRun;
            runners = runners < room ? runners : room;
        }
        return runners > 0 ? runners : 1;
    }
};
