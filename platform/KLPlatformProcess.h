// KLPlatformProcess: runs one child program to its end with its standard input
// and output connected to pipes. This is the process layer under the CGI and
// PHP runner: the request body goes to the child's standard input while its
// standard output is read. The child's standard error goes to a third pipe
// that the run drains as well, so a child that writes warnings never waits
// for whoever reads the server's own standard error, and nothing of them
// goes into the answer.
// Called on a server's buffer-processing job; several runs may go on at once
// in different threads, each owning its own descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace klplatform {

// What ended a run.
enum class ChildOutcome {
    Finished,       // the child ended by itself; its output was read to the end
    NotStarted,     // no child was created (pipes or the spawn failed)
    TimedOut,       // the time limit ran out; the child's process group was killed
    OutputTooLarge, // the output passed the limit, or its taker took no more; the child's process group was killed
    Stopped,        // the stop input became readable; the child's process group was killed
};

// Which pipe could not be made, when a run stopped before the spawn.
enum class ChildPipeFailure { None, Output, Input, Error };

struct ChildRunRequest {
    // A path (it holds a "/") or a bare program name searched for in the
    // absolute directories of PATH only, never in the working directory.
    std::string program;
    // The child's whole environment, "NAME=value" entries.
    std::vector<std::string> environment;
    // Written to the child's standard input, which is closed afterwards.
    std::string_view input;
    // Instead of input: an open file the child reads as its standard input,
    // from the file's start; -1 for none. The caller keeps it open.
    int inputFile = -1;
    // The caller's limits: the child is killed when it runs longer or writes
    // more. Zero: no limit.
    std::chrono::milliseconds timeLimit{0};
    std::uint64_t outputLimit = 0;
    // A descriptor that becomes readable when the run must end at once (its
    // server stops); -1 for none. The run never reads it.
    int stopInput = -1;
    // Receives the output as it arrives, in chunks of at most 64 KiB (what a pipe holds),
    // and says whether it takes more: once it does not, the child is killed
    // as past outputLimit (nothing it writes later would be used).
    std::function<bool(const char*, std::size_t)> onOutput;
    // Receives what the child writes to its standard error, the same way
    // (no limit applies to it). Without one the child's standard error is
    // /dev/null: the server's own is never handed to a child.
    std::function<void(const char*, std::size_t)> onError;
};

struct ChildRunResult {
    ChildOutcome outcome = ChildOutcome::NotStarted;
    ChildPipeFailure pipeFailure = ChildPipeFailure::None;
    // Bytes of the input the child took before it closed its end or ended.
    std::uint64_t inputWritten = 0;
    // The reason a child was not started, as text naming the program
    // ("php-cgi: not found in PATH"); empty otherwise.
    std::string problem;
    // The raw wait status of the child (valid when a child was started).
    int waitStatus = 0;
};

// Runs one child. The child gets argv = { program } alone, the given
// environment, no descriptors but its three standard ones, default signal
// dispositions and an empty signal mask, a process group of its own and the
// caller's working directory. The child is always reaped before this returns.
// A child that ends without reading its input must make the write fail, not
// end the server: the process ignores SIGPIPE (KLPlatformStopSignal).
ChildRunResult runChild(const ChildRunRequest& request);

// A copy of this process's environment as "NAME=value" entries.
std::vector<std::string> environmentEntries();

// The absolute path of a bare program name found in PATH's absolute
// directories (an executable regular file), or the empty text.
std::string findInPath(std::string_view name);

// Blocks of 128 KiB and more (a script's answer, a body) are mapped on their
// own and given back to the system as soon as they are freed, instead of
// staying in the allocator's pools of the thread that used them. Called
// once at start, before the threads.
void returnLargeBlocksAtOnce();

} // namespace klplatform
