// KLLoopAcceptor: a listening socket whose peers the hub's receive loops
// accept themselves. Every loop watches its descriptors (a readiness wakes
// one waiting loop, not all of them); the loop that is woken takes the
// waiting peers and keeps them, so that a new connection is read and
// answered by the thread that accepted it, with no hand-over between
// threads. When a loop finds no place for a newcomer (the connection budget
// is reached, or the process has no descriptor left) it hands the peers to
// the listener that made the acceptor (stopAccepting): every loop stops
// watching until the listener gives them back (resumeAccepting).
//
// Threads: made and closed by the listener job; the receive loops call
// whileOpen and take; stopAccepting and resumeAccepting may come from any
// thread. Once close has returned, no loop touches the descriptors or calls
// take again, so the listener may close its sockets and end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <shared_mutex>

class KLLoopAcceptor {
public:
    // Takes up to `most` waiting peers on the receive loop with the given
    // index and registers them with that loop; false when the loops are to
    // stop watching (it called stopAccepting).
    using Take = std::function<bool(std::size_t loop, std::size_t most)>;
    // Called once each time the loops hand the peers to the listener.
    using HandBack = std::function<void()>;

    KLLoopAcceptor(std::array<int, 2> descriptors, Take take, HandBack handBack);
    KLLoopAcceptor(const KLLoopAcceptor&) = delete;
    KLLoopAcceptor& operator=(const KLLoopAcceptor&) = delete;

    // The listening descriptors, open ones first, -1 past them.
    const std::array<int, 2>& descriptors() const { return descriptors_; }
    // Whether the loops are to watch the descriptors now.
    bool accepting() const { return accepting_.load(); }
    // Counts the changes of accepting: a loop that saw this count last has
    // nothing to change in its poller.
    unsigned generation() const { return generation_.load(); }

    // Runs work while the acceptor is open, so that the descriptors it
    // touches stay open meanwhile; false (and work is not run) once closed.
    template <typename Work>
    bool whileOpen(Work&& work)
    {
        std::shared_lock<std::shared_mutex> use(useLock_);
        if (closed_)
            return false;
        work();
        return true;
    }
    // On a receive loop, inside whileOpen: takes waiting peers.
    bool take(std::size_t loop, std::size_t most) { return accepting() && take_(loop, most); }

    // The loops stop watching; the first call since the last resume tells
    // the listener (handBack). True for that first call.
    bool stopAccepting();
    // The loops watch again.
    void resumeAccepting();
    // Waits for every loop to leave whileOpen; from then on none enters it.
    void close();

private:
    const std::array<int, 2> descriptors_;
    const Take take_;
    const HandBack handBack_;
    std::atomic<bool> accepting_{true};
    std::atomic<unsigned> generation_{0};
    // Shared by the loops while they use the descriptors or take peers;
    // exclusive to close. Guards closed_.
    std::shared_mutex useLock_;
    bool closed_ = false;
};
