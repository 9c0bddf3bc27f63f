// KLTransceiverApplication: what a request handler (KLTransceiverClient) asks
// of the application that owns it: its commands and its pages. The
// application host implements it; the networking layer only calls it, so
// calls keep going downwards. Called on the threads that process requests
// (the hub's receive loops, the servers' processing jobs), on several
// possibly at the same time.
#pragma once

#include <string>

class KLXHeader;
class KLXResponseHeader;

class KLTransceiverApplication {
public:
    virtual ~KLTransceiverApplication() = default;

    // Runs the command of an application id on a request. The answer comes
    // with status 500; an answer still at 500 afterwards was not handled.
    virtual void handleCommand(const std::string& id, KLXHeader& request, KLXResponseHeader& answer,
                               const std::string& command) = 0;

    // Whether a command can be handled at all right now (an application
    // without instances handles none). When false, requests are not read
    // for commands: their bodies' form fields are never decoded.
    virtual bool takesCommands() { return true; }

    // Asks for a new instance for the id field name and, when the
    // application gives one, lets it handle the command "&new" with the
    // request and the answer. False when no instance was given.
    virtual bool handleNewInstance(const std::string& idFieldName, KLXHeader& request, KLXResponseHeader& answer) = 0;

    // Whether the application serves a page at the path (the request path
    // without its first character).
    virtual bool hasPage(const std::string& path, KLXHeader& request) = 0;
    // Writes the page at the path into the answer (status 200, ready).
    virtual bool servePage(const std::string& path, KLXResponseHeader& answer) = 0;
};
