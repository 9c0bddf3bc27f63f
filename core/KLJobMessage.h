// KLJobMessage: one message on the job message bus, addressed to a job by
// name and delivered on the bus's delivery thread. A value type: the bus
// queues a copy.
#pragma once

#include <map>
#include <string>
#include <vector>

// The codes of job messages (the `code` of a KLJobMessage). The values are
// part of the bus's vocabulary and never change. The set is open: a job may
// post a code of its own beyond the named ones, and a receiver ignores codes
// it does not know.
enum KLJobMessageCode : int {
    // A message made without a code.
    KLJobMessageNone = 0,
    // An object has ended and is being removed (to a finished server's notify
    // name, or to a timed-out connection's owner).
    KLJobMessageObjectEnded = 1,
    // A connection is closed (to its notify name, its owner and itself).
    KLJobMessageConnectionClosed = 2,
    // You have finished and are being removed (to a finished server itself).
    KLJobMessageFinished = 3,
    // A request task is done (parameter "ctask"; to an endpoint's notify name).
    KLJobMessageRequestDone = 5,
    // All other members of a joined task have left ("kommt später", "kommt
    // später A"), or, from a pool with "ctask", its request task is done and
    // the owner leaves that joined task.
    KLJobMessageOthersLeft = 6,
    // Input is waiting on a connection (to the connection's owner server).
    KLJobMessageInputWaiting = 8,
};

struct KLJobMessage {
    KLJobMessage() = default;
    KLJobMessage(const std::string& name, KLJobMessageCode code, const std::string& text)
        : name(name), text(text), code(code)
    {}

    bool operator==(const KLJobMessage&) const = default;

    // As a rule the job name of the object the message is about.
    std::string name;
    std::string text;
    KLJobMessageCode code = KLJobMessageNone;
    std::vector<std::string> texts;
    std::map<std::string, std::string> parameters;
};
