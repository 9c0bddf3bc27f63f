// The message object: protocol tables, construction, the small operations and
// answers made from requests.
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"

#include <gtest/gtest.h>

#include <type_traits>

// The codes are types of their own: a kind where a protocol code is expected
// (or a role where a kind is) does not compile, while each still reads as
// its number where one is written out.
static_assert(!std::is_convertible_v<KLMessageKind, KLProtocolCode>);
static_assert(!std::is_convertible_v<KLProtocolCode, KLMessageKind>);
static_assert(!std::is_convertible_v<KLMessageRole, KLMessageKind>);
static_assert(!std::is_convertible_v<KLMessageKind, KLMessageRole>);
static_assert(!std::is_convertible_v<int, KLProtocolCode>);
// Pins the numbers of three codes: the scheme test below builds codes from the plain integers 3, 4
// and 9 with static_cast and expects http, https and socket for them.
static_assert(KLProtocolHTTP == 3 && KLProtocolHTTPS == 4 && KLProtocolSocket == 9);

namespace {

// Gives a request parsed from raw bytes. The kind given to the constructor is POST, yet the later
// tests read the method back from the parsed start line ("GET /a?x=1"). The Complete check sits
// here, so malformed bytes fail inside the helper rather than in a later assertion.
std::shared_ptr<KLXHeader> parsedRequest(const std::string& bytes)
{
    auto request = std::make_shared<KLXHeader>(KLMessageKindPost, false, KLProtocolHTTP);
    // The role is set before parsing, because a fresh message reports Undetermined (see the next
    // test).
    request->setRole(KLMessageRoleRequest);
    request->body().write(bytes);
    EXPECT_EQ(request->readHeaderBlock({}), KLParseResult::Complete);
    return request;
}

} // namespace

// A new message reports status 500 until a status is set, version "1.1", no body and no query
// hook.
TEST(KLXHeader, StartsAsAnUnwrittenPostWithStatus500)
{
    KLXHeader message(KLMessageKindPost, false, KLProtocolHTTP);
    EXPECT_EQ(message.kind(), KLMessageKindPost);
    EXPECT_EQ(message.role(), KLMessageRoleUndetermined);
    EXPECT_EQ(message.status(), 500u);
    EXPECT_EQ(message.version(), "1.1");
    EXPECT_FALSE(message.hasBody());
    EXPECT_FALSE(message.queryHook());
    EXPECT_EQ(message.protocolCode(), KLProtocolHTTP);
}

TEST(KLXHeader, SetStatusTakesOnlyCodesOfTheReasonTable)
{
    struct Case {
        std::uint64_t code;
        std::uint64_t expected;
    } cases[] = {{404, 404}, {418, 500}, {413, 413}, {431, 431}, {501, 501}, {504, 504}, {302, 500}};
    for (const auto& c : cases) {
        KLXHeader message(KLMessageKindAnswer, false, KLProtocolHTTP);
        message.setStatus(c.code);
        EXPECT_EQ(message.status(), c.expected) << c.code;
    }
}

TEST(KLXHeader, MessageSchemeHasNoFileWhileTheSchemeTableHasOne)
{
    struct Case {
        int code;
        const char* schemeName;
        const char* tableScheme;
    } cases[] = {{3, "http", "http"},     {4, "https", "https"},  {5, "unknown", "file"},  {6, "kerbo", "kerbo"},
                 {7, "kerbos", "kerbos"}, {8, "unknown", "none"}, {9, "socket", "socket"}, {0, "unknown", "none"}};
    for (const auto& c : cases) {
        const auto code = static_cast<KLProtocolCode>(c.code);
        KLXHeader message(KLMessageKindGet, false, code);
        EXPECT_EQ(message.schemeName(), c.schemeName) << c.code;
        EXPECT_EQ(protocolScheme(code), c.tableScheme) << c.code;
    }
}

TEST(KLXHeader, UrlTextNamesUserOnlyWhenThereIsOne)
{
    KLXHeader message(KLMessageKindGet, false, KLProtocolHTTP);
    // urlText is empty until a target is set. After that it always writes the port, even the
    // default 80, and adds "user@" only when the user is non-empty.
    EXPECT_EQ(message.urlText(), "");
    message.setTarget("h", "", 80);
    EXPECT_EQ(message.urlText(), "http://h:80");
    message.setTarget("h", "u", 80);
    EXPECT_EQ(message.urlText(), "http://u@h:80");
}

TEST(KLXHeader, RouteItemPastTheEndIsEmpty)
{
    KLXHeader message(KLMessageKindPost, false, KLProtocolHTTP);
    message.appendRoute("connection");
    message.appendRoute("server");
    EXPECT_EQ(message.routeItem(1), "server");
    // An index past the end gives an empty string rather than failing.
    EXPECT_EQ(message.routeItem(5), "");
}

TEST(KLXHeader, AnswerRouteRunsBackFromServerToConnection)
{
    KLXHeader message(KLMessageKindGet, false, KLProtocolHTTP);
    // A name longer than the inline size checks that a heap-held entry survives the reversal.
    const std::string longName = "connection-with-a-name-past-the-inline-size";
    message.appendRoute(longName);
    message.appendRoute("server");
    // createResponse reverses the route: the last entry appended ("server") becomes the answer's
    // entry 0.
    auto answer = message.createResponse();
    EXPECT_EQ(answer->routeItem(0), "server");
    EXPECT_EQ(answer->routeItem(1), longName);
    EXPECT_EQ(answer->routeItem(2), "");
    // The request's own route keeps its original order.
    EXPECT_EQ(message.routeItem(0), longName);

    KLXHeader unrouted(KLMessageKindGet, false, KLProtocolHTTP);
    unrouted.appendRoute("connection");
    // With a single entry, the reversed route is that same one entry.
    auto half = unrouted.createResponse();
    EXPECT_EQ(half->routeItem(0), "connection");
    EXPECT_EQ(half->routeItem(1), "");
}

TEST(KLXHeader, TakeBodyHandsOverAnEmptyBodyWhenThereIsNone)
{
    KLXHeader message(KLMessageKindAnswer, false, KLProtocolHTTP);
    // takeBody never returns null here: with no body it hands over an empty buffer, and the
    // message still reports no body.
    auto body = message.takeBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->unreadSize(), 0u);
    EXPECT_FALSE(message.hasBody());
}

TEST(KLXHeader, SetBodyTextAppendsAndMakesAReadyOkAnswer)
{
    KLXHeader message(KLMessageKindAnswer, false, KLProtocolHTTP);
    message.setStatus(404);
    // setBodyText appends ("ab" then "c" gives "abc"), replaces an earlier 404 with 200 and makes
    // the message ready to write.
    message.setBodyText("ab");
    message.setBodyText("c");
    EXPECT_EQ(message.status(), 200u);
    EXPECT_TRUE(message.readyToWrite());
    std::string text;
    message.body().appendUnread(text, 0, 100);
    EXPECT_EQ(text, "abc");
}

TEST(KLXHeader, ResponseCarriesRequestLineTimeFieldsAndReversedRoute)
{
    auto request = parsedRequest("GET /a?x=1 HTTP/1.1\r\nHost: h\r\nReferer: r\r\nUser-Agent: a b\r\n\r\n");
    request->appendRoute("connection");
    request->appendRoute("server");
    auto answer = request->createResponse();
    EXPECT_EQ(answer->kind(), KLMessageKindAnswer);
    EXPECT_EQ(answer->role(), KLMessageRoleResponse);
    EXPECT_EQ(answer->status(), 500u);
    EXPECT_EQ(answer->protocolCode(), KLProtocolHTTP);
    // The request line is the method and target without the version, and the path drops the query
    // ("/a?x=1" becomes "/a").
    EXPECT_EQ(answer->requestLineText(), "GET /a?x=1");
    EXPECT_EQ(answer->requestTime(), request->requestTime());
    EXPECT_EQ(answer->path(), "/a");
    // Request fields are found regardless of case: "user-agent" finds User-Agent. A missing field
    // gives an empty text.
    EXPECT_EQ(answer->requestField("user-agent"), "a b");
    EXPECT_EQ(answer->requestField("Referer"), "r");
    EXPECT_TRUE(answer->requestField("cookie").empty());
    EXPECT_EQ(answer->routeItem(0), "server");
    EXPECT_EQ(answer->routeItem(1), "connection");
    EXPECT_EQ(answer->handOver().text, "");
    EXPECT_EQ(answer->handOver().object, nullptr);
}

TEST(KLXHeader, AnswerKeepsItsSharedRequestForRouteTaskAndRequestLine)
{
    auto request = parsedRequest("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string longName = "connection-with-a-name-past-the-inline-size";
    request->appendRoute(longName);
    request->appendRoute("server");
    request->setTaskName("receive_client_with_a_long_name_1");
    auto answer = request->createResponse();
    // The answer alone keeps what it reads of its request.
    request.reset();
    EXPECT_EQ(answer->routeItem(0), "server");
    EXPECT_EQ(answer->routeItem(1), longName);
    EXPECT_EQ(answer->routeItem(2), "");
    EXPECT_EQ(answer->requestLineText(), "GET /b");
    // The answer does not inherit the request's task name. setAnswerTaskName replaces the name
    // each time rather than appending.
    EXPECT_EQ(answer->taskName(), "");
    answer->setAnswerTaskName("receive_client_with_a_long_name_1");
    EXPECT_EQ(answer->taskName(), "receive_client_with_a_long_name_1");
    answer->setAnswerTaskName("another_task");
    EXPECT_EQ(answer->taskName(), "another_task");
    // A route item added to the answer follows the request's, backwards.
    auto half = parsedRequest("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    half->appendRoute("connection");
    auto extended = half->createResponse();
    // An entry added to the answer goes after the reversed entries, giving "connection" then
    // "next". The request's route is not extended.
    extended->appendRoute("next");
    EXPECT_EQ(extended->routeItem(0), "connection");
    EXPECT_EQ(extended->routeItem(1), "next");
    EXPECT_EQ(half->routeItem(1), "");
}

TEST(KLXHeader, ResponseToAMessageWithoutStartLineHasRequestLineDash)
{
    KLXHeader request(KLMessageKindPost, false, KLProtocolKERBO);
    auto answer = request.createResponse();
    // A message with no parsed start line gives "-" as its request line. The protocol code still
    // carries over.
    EXPECT_EQ(answer->requestLineText(), "-");
    EXPECT_EQ(answer->protocolCode(), KLProtocolKERBO);
}

TEST(KLXHeader, LaterFormFieldOfTheSameNameWins)
{
    auto request = parsedRequest("GET /?a=1&b=2&a=3 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string value = "untouched";
    // For "a=1&b=2&a=3", the value of "a" is the later pair's 3.
    EXPECT_TRUE(request->formField("a", value));
    EXPECT_EQ(value, "3");
    // A missing name returns false and leaves the output argument as it was.
    EXPECT_FALSE(request->formField("c", value));
    EXPECT_EQ(value, "3");
    // All three pairs are kept, the duplicate name included.
    EXPECT_EQ(request->formBlocks().size(), 3u);
}

TEST(KLXHeader, RequestStatisticsGiveWholeMicrosecondsAndStatus)
{
    KLXHeader message(KLMessageKindAnswer, false, KLProtocolSocket);
    message.setStatus(404);
    std::map<std::string, std::string> values;
    // time_used is a decimal with six fractional digits, and the fraction is all zeros because the
    // value is whole microseconds. The part before the point may hold a minus sign. status_code is
    // the status written as decimal text.
    message.addRequestStatistics(values);
    const std::string& used = values["time_used"];
    auto point = used.find('.');
    ASSERT_NE(point, std::string::npos) << used;
    EXPECT_EQ(used.substr(point), ".000000");
    EXPECT_EQ(used.substr(0, point).find_first_not_of("-0123456789"), std::string::npos) << used;
    EXPECT_EQ(values["status_code"], "404");
}
