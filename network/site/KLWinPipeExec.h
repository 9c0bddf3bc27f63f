// KLWinPipeExec: one run of a CGI program or of the PHP interpreter as a child
// process. The request body goes to the child's standard input while the
// child's standard output is read into the answer's body (its standard error
// is passed on to the server's standard error, KLScriptErrorLines). Called on a script runner's thread
// (KLScriptRunners); the HTTP and HTTPS servers may run children at the
// same time, and each run owns its own pipes.
#pragma once

#include "network/http/KLBodyBudget.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformFiles.h"
#include "platform/KLPlatformProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class KLStringBuf;

// The CGI variables of one run, by name (set in name order).
using KLCgiEnvironment = std::map<std::string, std::string>;

// What one child writes to its standard error, passed on to the server's
// standard error in whole lines as they come, droppable as access-log lines
// are: a script that writes much never waits for the console, and never
// holds more than a line here. A line longer than longestLine is passed on
// in pieces of that length; what is left at the end gets a line end.
class KLScriptErrorLines {
public:
    static constexpr std::size_t longestLine = 8192;

    void add(const char* data, std::size_t size);
    void finish();

private:
    void pass(std::string_view lines);

    std::string pending_;
};

class KLWinPipeExec {
public:
    struct Limits {
        std::chrono::milliseconds time{KLHttpLimits{}.scriptTimeLimitMilliseconds};
        std::uint64_t outputBytes = KLHttpLimits::scriptOutput;
        // Output held in memory (0: all of it); see Spill.
        std::uint64_t memoryBytes = 0;
    };

    // Where a run's output goes once it passes Limits::memoryBytes, or once
    // the memory budget has no room for it: the
    // output buffer keeps its first KLHttpLimits::headerBlock bytes (where
    // the child's header block is read), and everything after them goes to
    // an unnamed file, length bytes from its start.
    struct Spill {
        klplatform::KLOpenDescriptor file;
        std::uint64_t length = 0;
        // The file could not be made or written, or its bytes would take the
        // disk budget past its total: the output is incomplete, and a line
        // that says why was printed.
        bool failed = false;
        // The budget the file's bytes are taken from as they are written
        // (none: no bound but the output limit), and what it took so far;
        // that goes with the file until it is closed.
        KLBodyBudget* disk = nullptr;
        KLBodyReservation diskHeld;
        // The budget the output's bytes in memory are taken from as they
        // arrive (none: no bound but memoryBytes), and what it took so far;
        // that goes with the answer until its bytes went out.
        KLBodyBudget* memory = nullptr;
        KLBodyReservation memoryHeld;
    };

    // Runs the command line (a program path, or a bare program name searched
    // for in PATH) with the server's environment plus the variables, feeding
    // it the unread input (consumed as it is taken) and appending its output.
    // The command line is the program alone: it is never split at blanks and
    // never given to a shell. Always true.
    static bool run(const std::string& commandLine, KLCgiEnvironment environment, KLStringBuf& input,
                    KLStringBuf& output);
    // The same with explicit limits, telling how the run ended: Finished, the
    // whole output is in the output buffer; NotStarted, "Error on
    // CreateProcess" and the reason were printed and the output is empty;
    // TimedOut or OutputTooLarge, the child was killed and the output holds
    // what came before. When stopInput (a descriptor, -1 for none) becomes
    // readable, the child is killed at once and the run ends Stopped: no
    // answer is due. When inputFile is an open file (a body spooled to
    // disk), the child reads it instead of input. With a spill, output past
    // limits.memoryBytes goes to its file; once that fails (spill.failed),
    // the child is killed and the run ends OutputTooLarge.
    static klplatform::ChildOutcome run(const std::string& commandLine, const KLCgiEnvironment& environment,
                                        KLStringBuf& input, KLStringBuf& output, const Limits& limits,
                                        int stopInput = -1, int inputFile = -1, Spill* spill = nullptr);

    // The child's whole environment: the server's entries without any of the
    // CGI names (so nothing inherited can pose as request data), then the
    // run's variables in name order. The server's environment is not changed.
    static std::vector<std::string> childEnvironment(const std::vector<std::string>& serverEntries,
                                                     const KLCgiEnvironment& variables);
};
