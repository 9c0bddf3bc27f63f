// The access-log line: one line per answer written by an HTTP, HTTPS or KERBO
// server, built on the thread that sends the answer and printed by the
// application through printLoggingEvent. Lines from all servers go to
// standard output whole, in batches: one write for many answers. They go
// through the console, which drops them (and counts them) rather than make a
// server wait when standard output is not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The pieces of one line, as the sending server knows them: views of the
// answer, its request and its connection, which outlive the entry (a line is
// made for every answer, and copying its pieces first would double the work).
struct KLAccessLogEntry {
    std::string_view remoteAddress; // the peer's numeric address; "none" when empty
    std::string_view scheme;        // the scheme of the protocol code, or "none"
    std::string_view requestTime;   // the request's time text
    std::string_view requestLine;   // method and target, or "-"
    // When given, requestLine holds the method only and the target follows
    // it after a space (the request's own words, not joined for the line).
    std::string_view requestTarget;
    bool splitRequestLine = false;
    std::uint64_t status = 0;
    std::uint64_t bytes = 0;    // header block plus body, as queued; 0 for an answer without a body
    std::string_view referer;   // first "referer" value; "-" when empty
    std::string_view userAgent; // first "user-agent" value; "-" when empty
};

// Peer-supplied text in a log line: bytes below 0x20, 0x7F and the double
// quote become "\xNN", so a peer can neither end the line, forge another one,
// close the quoted field nor send terminal control sequences. Every other
// byte is kept.
std::string escapeLogField(std::string_view text);

// The whole line, without a line end.
std::string accessLogLine(const KLAccessLogEntry& entry);
// The same, appended to line: a sending thread builds every line into one
// string that keeps its room.
void appendAccessLogLine(std::string& line, const KLAccessLogEntry& entry);

// Queues the text and a line end for standard output. Lines are written in
// batches, whole and in the order they were queued, by a writer thread within
// about 50 ms of the first line of a batch (at once when a batch grows
// large), and at the end of the program at the latest.
void printLogLine(std::string_view line);
// Hands every queued line to the console and waits until the console wrote
// them (a bounded wait: see klconsole::flush).
void flushLogLines();
// The same at the end of serving, with the console's final flush
// (klconsole::finish): what standard output cannot take in time is let go.
void finishLogLines();
