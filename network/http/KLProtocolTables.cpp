// The protocol tables. Function-local statics keep them independent of the
// order in which translation units are initialised.
#include "network/http/KLProtocolTables.h"

const std::map<std::string, KLMessageKind>& messageKindTable()
{
    // Built on the first call; C++ guarantees that the initialisation of a function-local static
    // runs once even when threads race to it. Lookups are exact and case-sensitive: "GET" finds
    // KLMessageKindGet, "get" finds nothing.
    static const std::map<std::string, KLMessageKind> table{
        {"NONE", KLMessageKindNone},
        {"GET", KLMessageKindGet},
        {"POST", KLMessageKindPost},
        {"ANSWER", KLMessageKindAnswer},
    };
    return table;
}

const std::map<std::uint64_t, std::string>& statusReasonTable()
{
    // Its keys are also the only codes that KLXHeader::setStatus accepts, so a code left out here
    // can never become a message's status.
    static const std::map<std::uint64_t, std::string> table{
        {KLStatusOK, "OK"},
        {KLStatusCreated, "Created"},
        {KLStatusNoContent, "No Content"},
        {KLStatusResetContent, "Reset Content"},
        {KLStatusMovedPermanently, "Moved Permanently"},
        {KLStatusSeeOther, "Redirect"},
        {KLStatusNotModified, "Not Modified"},
        {KLStatusBadRequest, "Bad Request"},
        {KLStatusNotFound, "Not Found"},
        {KLStatusRequestTimeout, "Request Timeout"},
        {KLStatusPayloadTooLarge, "Payload Too Large"},
        {KLStatusExpectationFailed, "Expectation Failed"},
        {KLStatusHeaderFieldsTooLarge, "Request Header Fields Too Large"},
        {KLStatusInternalError, "Internal Error"},
        {KLStatusNotImplemented, "Not Implemented"},
        {KLStatusBadGateway, "Server Error"},
        {KLStatusServiceUnavailable, "Service Unavailable"},
        {KLStatusGatewayTimeout, "Gateway Timeout"},
        {KLStatusVersionNotSupported, "HTTP Version Not Supported"},
    };
    return table;
}

const std::map<KLProtocolCode, std::string>& protocolSchemeTable()
{
    // KLProtocolNone and any other number a descriptor carries have no entry here, so
    // protocolScheme reports them as "none".
    static const std::map<KLProtocolCode, std::string> table{
        {KLProtocolHTTP, "http"},   {KLProtocolHTTPS, "https"},   {KLProtocolFile, "file"},
        {KLProtocolKERBO, "kerbo"}, {KLProtocolKERBOS, "kerbos"}, {KLProtocolSocket, "socket"},
    };
    return table;
}

std::string_view protocolScheme(KLProtocolCode code)
{
    const auto& table = protocolSchemeTable();
    auto it = table.find(code);
    // Both results have static storage: the view points into the map's string or at the literal,
    // so it stays valid for the life of the program.
    return it == table.end() ? std::string_view("none") : std::string_view(it->second);
}

std::string statusReason(std::uint64_t status)
{
    // Copies the view into an owned string; an unlisted status gives "".
    return std::string(statusReasonText(status));
}

std::string_view statusReasonText(std::uint64_t status)
{
    const auto& table = statusReasonTable();
    auto it = table.find(status);
    // A default string_view has size 0, which statusReason turns into an empty string.
    return it == table.end() ? std::string_view() : std::string_view(it->second);
}

bool statusHasNoBody(std::uint64_t status)
{
    // For example, 101 is true through the 1xx range, 304 is true by name, and 200 is false.
    return statusIsInformational(status) || status == KLStatusNoContent || status == KLStatusResetContent ||
           status == KLStatusNotModified;
}

bool statusIsInformational(std::uint64_t status)
{
    return status >= 100 && status < 200;
}

bool statusIsError(std::uint64_t status)
{
    // 400 through 599 inclusive; 399 and 600 are false.
    return status >= 400 && status < 600;
}

std::string statusPage(std::uint64_t status)
{
    std::string heading = std::to_string(status);
    // For example, 404 gives "<h1>404 Not Found</h1>". An unlisted 299 gives just "<h1>299</h1>",
    // with no trailing space.
    if (const std::string reason = statusReason(status); !reason.empty())
        heading += " " + reason;
    return "<html><body><h1>" + heading + "</h1></body></html>";
}
