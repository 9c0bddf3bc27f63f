// buildCgiEnvironment: request header fields and method to CGI variables.
#include "network/KLCgiEnvironment.h"

#include "core/KLTextUtilities.h"
#include "network/KLXHeader.h"

#include <string>

namespace {

const std::string defaultContentType = "application/x-www-form-urlencoded";

// The variable name of a header field, or empty when the field is not
// passed on.
std::string variableName(const std::string& field)
{
    if (field.empty() || field == "proxy")
        return {};
    std::string name = "HTTP_";
    for (char c : field) {
        if (c >= 'a' && c <= 'z') {
            name += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (c == '-') {
            name += '_';
        } else {
            return {}; // ":first:", "a=b", "x_a" and the like
        }
    }
    return name;
}

void addHeaderVariables(const KLXHeader& request, KLCgiEnvironment& env)
{
    for (const auto& [field, values] : request.headerFields()) {
        if (values.empty())
            continue;
        std::string name = variableName(field);
        if (!name.empty())
            env[name] = values.front();
    }
}

} // namespace

bool buildCgiEnvironment(const KLXHeader& request, KLCgiEnvironment& env)
{
    const int kind = request.kind();
    if (kind == KLMessageKindGet) {
        addHeaderVariables(request, env);
        env["REQUEST_METHOD"] = "GET";
        env["QUERY_STRING"] = request.query();
        return true;
    }
    if (kind == KLMessageKindPost) {
        addHeaderVariables(request, env);
        env["REQUEST_METHOD"] = "POST";
        const auto& fields = request.headerFields();
        auto type = fields.find("content-type");
        env["CONTENT_TYPE"] = type != fields.end() && !type->second.empty() ? trimRight(type->second.front(), "\r\n")
                                                                            : defaultContentType;
        // The length the parser framed the body with, not the text sent.
        if (fields.find("content-length") != fields.end()) {
            env["CONTENT_LENGTH"] = std::to_string(request.contentLength());
        }
        return true;
    }
    return false;
}
