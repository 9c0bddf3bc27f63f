// Lines that peers cause (a reset connection, a failed TLS handshake, an
// accept that fails, a request whose script or body fails the same way as
// the last) go to standard error through printPeerLine, which
// prints at most one line a second of each kind, so that a client cannot
// decide how much the console shows. The first line of a kind is printed as
// it stands; the next one printed after a quiet second tells how many were
// left out meanwhile. Any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class KLPeerLine {
    ReceiveFailed,
    ConnectionSetupFailed,
    AcceptFailed,
    // A CGI program or the PHP interpreter that could not be started.
    ChildNotStarted,
    // A request body that could not be written to a file.
    BodyNotSpooled,
    // A script's long answer that could not be written to a file.
    AnswerNotSpooled,
    Count
};

// The decision for one kind, apart from the clock and the console.
class KLPeerLineLimit {
public:
    static constexpr std::int64_t intervalNanoseconds = 1000000000;

    // Whether a line at time now (steady nanoseconds) is printed; when it
    // is, leftOut is how many were left out since the last printed one.
    bool admit(std::int64_t now, std::uint64_t& leftOut);

private:
    bool printedAny_ = false;
    std::int64_t lastPrinted_ = 0;
    std::uint64_t leftOut_ = 0;
};

// The line as printed after lines were left out.
std::string withLeftOutCount(std::string_view line, std::uint64_t leftOut);

void printPeerLine(KLPeerLine kind, std::string_view line);
