// buildCgiEnvironment: request header fields and method to CGI variables.
#include "network/site/KLCgiEnvironment.h"

#include "core/KLTextUtilities.h"
#include "network/http/KLXHeader.h"

#include <map>
#include <string>

namespace {

const std::string defaultContentType = "application/x-www-form-urlencoded";

// The variable name of a header field, or empty when the field is not
// passed on.
std::string variableName(const std::string& field)
{
    // An empty result tells addHeaderVariables to skip the field, so an empty name and the proxy
    // field never become variables.
    if (field.empty() || field == "proxy")
        return {};
    std::string name = "HTTP_";
    for (char c : field) {
        if (c >= 'a' && c <= 'z') {
            // Lower-case letters are shifted to upper case, so the field "content-type" becomes
            // "HTTP_CONTENT_TYPE".
            name += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (c == '-') {
            name += '_';
        } else {
            return {}; // "a=b", "x_a" and the like
        }
    }
    return name;
}

void addHeaderVariables(const KLXHeader& request, KLCgiEnvironment& env)
{
    // A repeated field passes its first value on.
    for (const auto& field : request.headerFields()) {
        std::string name = variableName(field.name);
        // try_emplace never replaces an entry, so a variable env already held before the call is
        // kept as well.
        if (!name.empty())
            env.try_emplace(std::move(name), field.value);
    }
}

// The Host field's host (an IPv6 literal keeps its brackets), else the
// address the server listens on.
std::string serverName(const KLXHeader& request, const std::map<std::string, std::string>& peer)
{
    const std::string host = request.headerField("host");
    if (!host.empty()) {
        // "[::1]:8080" ends after the bracket at 5, giving "[::1]"; "example:80" ends at the
        // colon, giving "example"; a host with no colon gives substr to npos, the whole text.
        const std::size_t end = host.front() == '[' ? host.find(']') + 1 : host.find(':');
        return host.substr(0, end);
    }
    auto local = peer.find("localaddress");
    if (local == peer.end())
        return {};
    // A listening address holding a colon is taken as IPv6 and bracketed, so "::1" becomes
    // "[::1]", the same form as a Host field.
    return local->second.find(':') != std::string::npos ? "[" + local->second + "]" : local->second;
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    auto found = values.find(key);
    // A missing key yields an empty string, so the variable is still set, just empty.
    return found == values.end() ? std::string() : found->second;
}

void addRequestVariables(const KLXHeader& request, const KLCgiScript& script, KLCgiEnvironment& env)
{
    addHeaderVariables(request, env);
    const std::string target = request.requestLineTarget();
    const std::size_t question = target.find('?');
    env["REQUEST_URI"] = target;
    // Only the first '?' splits: "/a?x=1?y" gives QUERY_STRING "x=1?y"; a target without '?' gives
    // an empty query.
    env["QUERY_STRING"] = question == std::string::npos ? std::string() : target.substr(question + 1);
    env["SERVER_PROTOCOL"] = request.requestLineVersion();
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    env["SERVER_SOFTWARE"] = KLServerProduct;
    env["SCRIPT_NAME"] = script.name;
    env["DOCUMENT_ROOT"] = script.documentRoot;

    const std::map<std::string, std::string> peer = request.peerRecord().values;
    env["SERVER_NAME"] = serverName(request, peer);
    env["SERVER_PORT"] = valueOf(peer, "localport");
    env["REMOTE_ADDR"] = valueOf(peer, "remoteaddress");
    env["REMOTE_PORT"] = valueOf(peer, "remoteport");
    // Set only for these two protocol codes; on any other connection HTTPS stays absent rather
    // than being set to off.
    if (request.protocolCode() == KLProtocolHTTPS || request.protocolCode() == KLProtocolKERBOS)
        env["HTTPS"] = "on";
}

} // namespace

bool buildCgiEnvironment(const KLXHeader& request, const KLCgiScript& script, KLCgiEnvironment& env)
{
    const KLMessageKind kind = request.kind();
    if (kind == KLMessageKindGet) {
        addRequestVariables(request, script, env);
        env["REQUEST_METHOD"] = "GET";
        return true;
    }
    if (kind == KLMessageKindPost) {
        addRequestVariables(request, script, env);
        env["REQUEST_METHOD"] = "POST";
        const auto& fields = request.headerFields();
        const std::string* type = fields.find("content-type");
        // Trailing CR and LF are trimmed from a sent type, so they never reach the variable.
        env["CONTENT_TYPE"] = type != nullptr ? trimRight(*type, "\r\n") : defaultContentType;
        // The length the parser framed the body with, not the text sent.
        if (fields.contains("content-length")) {
            // Without a Content-Length field, CONTENT_LENGTH is not set at all.
            env["CONTENT_LENGTH"] = std::to_string(request.contentLength());
        }
        return true;
    }
    // Returning here leaves env exactly as it was passed in.
    return false;
}
