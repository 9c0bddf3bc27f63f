// KLTransceiverTimings: the durations the hub, its servers and connections
// run by. The defaults are the system's; tests hand the hub shorter ones so
// that timeouts and retries can be observed in milliseconds. Read-only after
// the hub is built, so any thread reads it without a lock.
#pragma once

#include <cstdint>

struct KLTransceiverTimings {
    // Inactivity of a connection before housekeeping closes it.
    std::uint64_t connectionTimeoutMicroseconds = 115000000;
    // Inactivity of an outgoing (client-side) endpoint before it is finished.
    std::uint64_t endpointTimeoutMicroseconds = 120000000;
    // Pause between two attempts of a listener whose port cannot be bound.
    int listenRetryMilliseconds = 30000;
    // Longest wait of one accept; a stop cuts it short.
    int acceptWaitMilliseconds = 500;
    // Period of the housekeeping pass; a stop cuts it short.
    int housekeepingPeriodMilliseconds = 1000;
    // Longest wait of an outgoing endpoint's connect, and of its TLS
    // handshake after that.
    int connectTimeoutMilliseconds = 10000;
    int clientHandshakeMilliseconds = 60000;
};
