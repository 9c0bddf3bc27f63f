// The CGI variables a request gives its child, from parsed requests.
#include "network/KLCgiEnvironment.h"

#include "network/KLXHeader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<KLXHeader> parsed(const std::string& raw)
{
    auto message = std::make_unique<KLXHeader>(KLMessageKindPost, false, KLProtocolHTTP);
    message->setRole(KLMessageRoleRequest);
    message->body().write(raw);
    EXPECT_EQ(message->readHeaderBlock([](KLXHeader&) { return true; }), KLParseComplete) << raw;
    return message;
}

TEST(CgiEnvironment, RequestsGiveTheirMethodsVariables)
{
    struct Case {
        std::string raw;
        KLCgiEnvironment expected;
    };
    const Case cases[] = {
        {"GET /a.php?x=1&y=%41 HTTP/1.1\r\nHost: h\r\nUser-Agent: curl/8 (x y)\r\n\r\n",
         {{"HTTP_HOST", "h"},
          {"HTTP_USER_AGENT", "curl/8 (x y)"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", "x=1&y=%41"}}},
        {"GET /a.php HTTP/1.0\r\n\r\n", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}}},
        // No content type: the form default; no length field: no CONTENT_LENGTH.
        {"POST /a.php?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         {{"HTTP_HOST", "h"}, {"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}}},
        {"POST /a.php HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
         {{"HTTP_CONTENT_TYPE", "text/plain"},
          {"HTTP_CONTENT_LENGTH", "3"},
          {"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "text/plain"},
          {"CONTENT_LENGTH", "3"}}},
        // A field sent twice gives its first value.
        {"GET / HTTP/1.0\r\nX-Tag: one\r\nX-Tag: two\r\n\r\n",
         {{"HTTP_X_TAG", "one"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}}},
        // "Proxy" would become HTTP_PROXY, the outgoing proxy of many HTTP
        // libraries; a name with "_" would collide with its "-" form.
        {"GET / HTTP/1.0\r\nProxy: http://evil:1\r\nX_A: under\r\nX-A: dash\r\n\r\n",
         {{"HTTP_X_A", "dash"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}}},
    };
    for (const Case& c : cases) {
        auto request = parsed(c.raw);
        KLCgiEnvironment env;
        EXPECT_TRUE(buildCgiEnvironment(*request, env)) << c.raw;
        EXPECT_EQ(env, c.expected) << c.raw;
    }
}

TEST(CgiEnvironment, MethodsOtherThanGetAndPostAddNothing)
{
    for (const char* raw : {"NONE /a.php HTTP/1.1\r\nHost: h\r\n\r\n", "ANSWER /a.php HTTP/1.1\r\nHost: h\r\n\r\n"}) {
        auto request = parsed(raw);
        KLCgiEnvironment env{{"REDIRECT_STATUS", "CGI"}};
        EXPECT_FALSE(buildCgiEnvironment(*request, env)) << raw;
        EXPECT_EQ(env, (KLCgiEnvironment{{"REDIRECT_STATUS", "CGI"}})) << raw;
    }
}

} // namespace
