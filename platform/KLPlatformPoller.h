// KLPlatformPoller: a set of descriptors that stays registered between waits
// (epoll), so that a wait costs the same whatever the number of descriptors
// and only ready ones are reported. Level-triggered: a descriptor stays
// reported as long as it is ready and registered; remove it to stop that.
//
// Threads: one thread waits; add, remove and wait are called by that thread
// only.
#pragma once

#include <cstdint>
#include <vector>

class KLPlatformPoller {
public:
    // What a wait found for one registered descriptor.
    struct Event {
        std::uint64_t token = 0;
        bool readable = false; // data, end of input, hang-up or an error
        bool urgent = false;   // urgent data is waiting
    };

    KLPlatformPoller();
    ~KLPlatformPoller();
    KLPlatformPoller(const KLPlatformPoller&) = delete;
    KLPlatformPoller& operator=(const KLPlatformPoller&) = delete;

    // Watches the descriptor for reading (and urgent data), reported with
    // the token. False when it cannot be registered.
    bool addReader(int fd, std::uint64_t token);
    // Watches a descriptor that other pollers watch too (a listening socket
    // shared by several loops): a readiness wakes one of the pollers that
    // wait, not all of them. False when it cannot be registered.
    bool addSharedReader(int fd, std::uint64_t token);
    void remove(int fd);
    // Waits at most timeoutMs (negative: no limit) for ready descriptors;
    // fills events. The number of events, 0 on timeout, -1 on failure.
    // Interrupted waits count as a timeout (the caller loops anyway).
    int wait(std::vector<Event>& events, int timeoutMs);

private:
    int fd_;
};
