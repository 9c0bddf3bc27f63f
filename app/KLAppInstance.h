// KLAppInstance: the interface of an application command handler, kept by
// the application under a key (the "kerboid" of a request). Nothing in this
// system implements or registers one.
//
// Contract for implementers: any peer that reaches a server's port can send
// a "kerboid" and a "kerbocommand"; the servers check nothing. A handler must
// authenticate and authorise every command itself. handleCommand runs on the
// thread that processes the request (usually the hub's receive loop that
// read it) while the application's lock is held: a command that takes long
// holds up the other connections of that loop.
#pragma once

#include <string>

class KLXHeader;
class KLXResponseHeader;

class KLAppInstance {
public:
    virtual ~KLAppInstance() = default;
    // The key under which the handler is registered.
    virtual std::string key() = 0;
    // Handles one command: sets the answer's status and body. An answer left
    // at status 500 counts as not handled.
    virtual void handleCommand(KLXHeader& request, KLXResponseHeader& answer, const std::string& command) = 0;
};
