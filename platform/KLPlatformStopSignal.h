// KLPlatformStopSignal: turns SIGINT, SIGTERM and SIGHUP (unless started
// under nohup, with SIGHUP ignored) into a request to end the program in an
// orderly way, like the word "quit" or closing the window. The three are blocked in every thread and taken from a
// signalfd, which the main thread polls (through KLPlatformConsoleInput or wait, or in the window programs' message
// loop): a signal stays pending until the main loop sees it, whatever the thread it would have interrupted was doing.
// No handler runs asynchronously. SIGPIPE is ignored, so a peer that closes its socket, or a closed standard output,
// never kills the process. SIGTTIN is ignored too, so a program started in the background of an interactive shell is
// not stopped by reading its terminal. Children start with the default dispositions and an empty mask
// (KLPlatformSpawnSignals).
//
// Threads inherit their creator's mask, so the block must come before the
// first thread: each program blocks in a constructor that runs before
// static initialisation (blockInThisThread), then install, on the main
// thread before any server runs, makes the descriptor.
#pragma once

class KLPlatformStopSignal {
public:
    // Blocks the stop signals in the calling thread (and so in every thread
    // it starts afterwards).
    static void blockInThisThread();
    // Blocks the stop signals and opens the descriptor that takes them.
    // Ignores SIGPIPE too (ignoreBrokenPipe). False when the descriptor
    // cannot be made: the signals are then unblocked again, and end the
    // program at once as they do by default.
    static bool install();
    // Makes a write to a pipe or socket whose reader has gone fail instead
    // of ending the process: SIGPIPE is ignored process-wide. The one place
    // that does so; the entry points reach it through install, tests that
    // write to children or TLS peers call it themselves. Idempotent.
    static void ignoreBrokenPipe();
    // The descriptor that becomes readable once a stop signal has arrived
    // (and stays so), or -1 before install.
    static int waitHandle();
    // Blocks until a stop signal has arrived (returns at once when one
    // already has). Returns at once when install has not run.
    static void wait();
};
