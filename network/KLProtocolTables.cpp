// The protocol tables. Function-local statics keep them independent of the
// order in which translation units are initialised.
#include "network/KLProtocolTables.h"

// Message kinds by their method word; std::map compares byte by byte, so only the exact upper-case
// spelling such as "GET" has an entry.
const std::map<std::string, KLMessageKind>& messageKindTable()
{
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
    // Reason phrases by status code; only the listed codes have one, so 302 or 403 finds nothing
    // here.
    static const std::map<std::uint64_t, std::string> table{
        {200, "OK"},
        {201, "Created"},
        {303, "Redirect"},
        {400, "Bad Request"},
        {404, "Not Found"},
        {413, "Payload Too Large"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Error"},
        {501, "Not Implemented"},
        {502, "Server Error"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    return table;
}

const std::map<KLProtocolCode, std::string>& protocolSchemeTable()
{
    static const std::map<KLProtocolCode, std::string> table{
        {KLProtocolHTTP, "http"},
        {KLProtocolHTTPS, "https"},
        {KLProtocolFile, "file"},
        {KLProtocolKERBO, "kerbo"},
        {KLProtocolKERBOS, "kerbos"},
        {KLProtocolSocket, "socket"},
    };
    return table;
}

// Gives a copy of the table's scheme; a code the table lacks gives "none", the text the access-log
// line shows for an unknown scheme.
std::string protocolScheme(KLProtocolCode code)
{
    const auto& table = protocolSchemeTable();
    auto it = table.find(code);
    return it == table.end() ? std::string("none") : it->second;
}

// A status the table lacks gives empty text, not an error: 303 yields "Redirect", while 302 yields
// "".
std::string statusReason(std::uint64_t status)
{
    const auto& table = statusReasonTable();
    auto it = table.find(status);
    return it == table.end() ? std::string() : it->second;
}
