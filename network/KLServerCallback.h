// The server event record and the function object through which every server
// reports its events (opened, closed, listening, accepted, access-log line,
// ...) to the application. A record is filled and reported on the thread of
// the event; a copy travels with each received message as its peer record.
#pragma once

#include <functional>
#include <map>
#include <string>

// Kinds of server events (the `kind` of a KLServerCallback_t). The values are
// what the application sees and never change.
enum KLServerEventKind : int {
    // A record not yet filled.
    KLServerEventNone = 0,
    // A server was started and entered in the hub's registry.
    KLServerEventOpened = 1,
    // A server is being destroyed.
    KLServerEventClosed = 2,
    // Listening failed; the listener tries again.
    KLServerEventListenFailed = 3,
    // The listener is listening (reported once).
    KLServerEventListening = 4,
    // A connection was accepted and registered with the hub.
    KLServerEventAccepted = 5,
    // Raw bytes were queued for sending ("time_used", "status_code", "bytes").
    KLServerEventBytesQueued = 6,
    // An access-log line ("logging").
    KLServerEventAccessLog = 7,
};

struct KLServerCallback_t {
    KLServerEventKind kind = KLServerEventNone;
    // Named values of the event; which keys exist depends on the kind.
    std::map<std::string, std::string> values;
};

// Receives server events; its result is not used by any caller.
using KLServerCallback = std::function<bool(KLServerCallback_t&)>;

// Hands the record to the callback on the calling thread; an empty callback
// is skipped. An exception from the application is caught and printed on
// standard error, so that it never ends the server that reports.
void reportServerEvent(const KLServerCallback& callback, KLServerCallback_t& record);
