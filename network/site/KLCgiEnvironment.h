// buildCgiEnvironment: the CGI variables of one request, for a CGI program or
// the PHP interpreter. Called by the request handler on the receive
// loop that read the request, before the run goes to a script runner; it
// reads the request only.
#pragma once

#include "network/site/KLWinPipeExec.h"

#include <string>

class KLXHeader;

// What the request handler knows of a run beyond the request itself.
struct KLCgiScript {
    // The URL path of the script as it was routed (percent-decoded), e.g.
    // "/sub/index.php" for the folder "/sub/".
    std::string name;
    // The served folder.
    std::string documentRoot;
};

// Adds to env the variables of the request:
// - an "HTTP_" variable per header field (name upper-cased, "-" as "_",
//   first value). Header fields that could pose as something else are left
//   out: the pseudo-field of the start line, names with bytes other than
//   letters, digits and "-", and "Proxy" (which scripts' HTTP libraries would
//   take as their outgoing proxy);
// - REQUEST_METHOD, QUERY_STRING (the target's query as received, empty
//   without one, for POST as for GET), REQUEST_URI (the target as received),
//   SCRIPT_NAME and DOCUMENT_ROOT (from script), SERVER_PROTOCOL (the
//   request's version), GATEWAY_INTERFACE, SERVER_SOFTWARE;
// - SERVER_NAME (the Host field without its port, else the listening
//   address), SERVER_PORT (the listening port), REMOTE_ADDR and REMOTE_PORT
//   (the peer), from the connection's record; HTTPS=on on a TLS connection;
// - for POST, CONTENT_TYPE (the form type when none was sent) and
//   CONTENT_LENGTH (when a length was sent).
// False, adding nothing, for any method but GET and POST.
bool buildCgiEnvironment(const KLXHeader& request, const KLCgiScript& script, KLCgiEnvironment& env);
