// buildCgiEnvironment: the CGI variables of one request, for a CGI program or
// the PHP interpreter. Called by the request handler on its server's
// buffer-processing job while the request's header lock is held; it reads
// the request only.
#pragma once

#include "network/KLWinPipeExec.h"

class KLXHeader;

// Adds to env an "HTTP_" variable per header field (name upper-cased, "-" as
// "_", first value), REQUEST_METHOD, and QUERY_STRING for GET or
// CONTENT_TYPE and CONTENT_LENGTH for POST. Header fields that could pose as
// something else are left out: the pseudo-field of the start line, names
// with bytes other than letters, digits and "-", and "Proxy" (which scripts'
// HTTP libraries would take as their outgoing proxy). False, adding nothing,
// for any method but GET and POST.
bool buildCgiEnvironment(const KLXHeader& request, KLCgiEnvironment& env);
