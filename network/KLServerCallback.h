// The server event record and the function object through which every server
// reports its events (opened, closed, listening, accepted, access-log line,
// ...) to the application. A record is filled and reported on the thread of
// the event; a copy travels with each received message as its peer record.
#pragma once

#include <functional>
#include <map>
#include <string>

// Kinds of server events (the `kind` of a KLServerCallback_t).
using KLServerEventKind = int;

struct KLServerCallback_t {
    KLServerEventKind kind = 0;
    // Named values of the event; which keys exist depends on the kind.
    std::map<std::string, std::string> values;
};

// Receives server events; its result is not used by any caller.
using KLServerCallback = std::function<bool(KLServerCallback_t&)>;
