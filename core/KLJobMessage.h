// KLJobMessage: one message on the job message bus, addressed to a job by
// name and delivered on the bus's delivery thread. A value type: the bus
// queues a copy.
//
// Codes: 1 an object has ended and is being removed; 2 a connection is
// closed; 3 you have finished and are being removed; 5 a request task is done
// (parameter "ctask"); 6 all other members of a joined task have left
// ("kommt später", "kommt später A"), or, from a pool with "ctask", a request
// task is done; 8 input is waiting on a connection.
#pragma once

#include <map>
#include <string>
#include <vector>

struct KLJobMessage {
    KLJobMessage() = default;
    KLJobMessage(const std::string& name, int code, const std::string& text)
        : name(name), text(text), code(code)
    {
    }

    bool operator==(const KLJobMessage&) const = default;

    // As a rule the job name of the object the message is about.
    std::string name;
    std::string text;
    int code = 0;
    std::vector<std::string> texts;
    std::map<std::string, std::string> parameters;
};
