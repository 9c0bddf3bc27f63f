// KLPlatformStopSignal: turns SIGINT and SIGTERM into a request to end the
// program in an orderly way, like the word "quit" or closing the window. The
// handler only writes one byte into a close-on-exec pipe; the main thread
// polls that pipe (through KLPlatformConsoleInput or wait, or in the window
// programs' message loop). SIGPIPE is ignored, so a peer that closes its
// socket, or a closed standard output, never kills the process. SIGTTIN is
// ignored too, so a program started in the background of an interactive
// shell is not stopped by reading its terminal. Installed once by each entry
// point before any server runs; the handler may run on any thread.
#pragma once

class KLPlatformStopSignal {
public:
    // Creates the pipe and installs the handlers. False when the pipe cannot
    // be made (the program then runs without signal handling).
    // Ignores SIGPIPE too (ignoreBrokenPipe).
    static bool install();
    // Makes a write to a pipe or socket whose reader has gone fail instead
    // of ending the process: SIGPIPE is ignored process-wide. The one place
    // that does so; the entry points reach it through install, tests that
    // write to children or TLS peers call it themselves. Idempotent.
    static void ignoreBrokenPipe();
    // The read end of the pipe, or -1 before install.
    static int waitHandle();
    // Blocks until a stop has been requested (returns at once when one
    // already has been). Returns at once when install has not run.
    static void wait();
    // Requests the stop as the signal handler does (for tests and callers
    // that end the program themselves).
    static void request();
};
