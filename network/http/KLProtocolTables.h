// The fixed vocabulary of the protocol layer: protocol codes, message kinds,
// message roles, HTTP status reasons and URL schemes. The tables are built on
// first use (before any server runs) and only read afterwards, so any thread
// may consult them without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Protocol of a server or message (a plain int on the wire of the API). The
// set is open: a server descriptor may carry any number, and a code without a
// scheme (0 for a server that speaks no protocol yet) reads as "none".
enum KLProtocolCode : int {
    KLProtocolNone = 0,
    KLProtocolHTTP = 3,
    KLProtocolHTTPS = 4,
    KLProtocolFile = 5,
    KLProtocolKERBO = 6,
    KLProtocolKERBOS = 7,
    KLProtocolSocket = 9,
};

// What a message is: the request method, or ANSWER for a message written as
// a response.
enum KLMessageKind : int {
    KLMessageKindNone = 0,
    KLMessageKindGet = 1,
    KLMessageKindPost = 2,
    KLMessageKindAnswer = 3,
};

// Which way a message travels, as its start line tells.
enum KLMessageRole : int {
    KLMessageRoleUndetermined = 0,
    KLMessageRoleResponse = 1,
    KLMessageRoleRequest = 2,
};

// The status codes that the servers answer with on their own.
inline constexpr std::uint64_t KLStatusOK = 200;
inline constexpr std::uint64_t KLStatusMovedPermanently = 301;
inline constexpr std::uint64_t KLStatusFound = 302;
inline constexpr std::uint64_t KLStatusSeeOther = 303;
inline constexpr std::uint64_t KLStatusBadRequest = 400;
inline constexpr std::uint64_t KLStatusNotFound = 404;
inline constexpr std::uint64_t KLStatusRequestTimeout = 408;
inline constexpr std::uint64_t KLStatusPayloadTooLarge = 413;
inline constexpr std::uint64_t KLStatusHeaderFieldsTooLarge = 431;
inline constexpr std::uint64_t KLStatusInternalError = 500;
inline constexpr std::uint64_t KLStatusNotImplemented = 501;
inline constexpr std::uint64_t KLStatusBadGateway = 502;
inline constexpr std::uint64_t KLStatusServiceUnavailable = 503;
inline constexpr std::uint64_t KLStatusGatewayTimeout = 504;
inline constexpr std::uint64_t KLStatusVersionNotSupported = 505;
// Further statuses that have a reason text (a CGI script may answer with them).
inline constexpr std::uint64_t KLStatusCreated = 201;
inline constexpr std::uint64_t KLStatusNoContent = 204;
inline constexpr std::uint64_t KLStatusResetContent = 205;
inline constexpr std::uint64_t KLStatusNotModified = 304;
inline constexpr std::uint64_t KLStatusExpectationFailed = 417;

// The product text of this server: its Server field, the User-Agent of its
// outgoing requests and the SERVER_SOFTWARE of its scripts.
inline constexpr const char* KLServerProduct = "tandrel/1.28.1(96)";

// Request method word to message kind: "NONE", "GET", "POST", "ANSWER".
const std::map<std::string, KLMessageKind>& messageKindTable();
// Status code to reason text.
const std::map<std::uint64_t, std::string>& statusReasonTable();
// Protocol code to URL scheme name.
const std::map<KLProtocolCode, std::string>& protocolSchemeTable();

// The scheme name of a protocol code, "none" for a code without one; read
// in place from the table, which lives as long as the program.
std::string_view protocolScheme(KLProtocolCode code);
// The reason text of a status, empty for a status that is not in the table.
std::string statusReason(std::uint64_t status);
// The same, read in place from the table, which lives as long as the program.
std::string_view statusReasonText(std::uint64_t status);
// Whether an answer of the status ends at its header block: 1xx, 204, 205
// and 304 carry no body and no Content-Length.
bool statusHasNoBody(std::uint64_t status);
// An interim status (1xx): never the final answer to a request.
bool statusIsInformational(std::uint64_t status);
// A client or server error (4xx, 5xx).
bool statusIsError(std::uint64_t status);
// The short HTML page of an error answer that has no body of its own: the
// status and its reason text as a heading.
std::string statusPage(std::uint64_t status);
