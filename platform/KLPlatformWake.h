// KLPlatformWake: a wake-up that a poll can wait on together with sockets
// (an eventfd). Wakers signal from any thread; the one waiting thread puts the
// descriptor into its poll and drains it before it looks for work, so a
// signal given between "found nothing" and "wait" is never lost: the
// descriptor stays readable until drained. A signal given while an earlier
// one is still pending writes nothing, so the waiter must look at everything
// a signal announces (its work, its stop flag) after the drain, not before.
#pragma once

#include <atomic>

class KLPlatformWake {
public:
    KLPlatformWake();
    ~KLPlatformWake();
    KLPlatformWake(const KLPlatformWake&) = delete;
    KLPlatformWake& operator=(const KLPlatformWake&) = delete;

    // Makes the descriptor readable (any thread).
    void signal();
    // Clears pending signals; returns whether there were any.
    bool drain();
    // The descriptor to poll for reading.
    int descriptor() const { return fd_; }
    // Waits at most timeoutMs (negative: no limit) for a signal and drains it.
    bool wait(int timeoutMs);

private:
    int fd_;
    // Set by a signal, cleared by a drain: signals in between write nothing.
    std::atomic<bool> pending_{false};
};
