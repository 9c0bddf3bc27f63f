// The CGI variables a request gives its child, from parsed requests.
#include "network/site/KLCgiEnvironment.h"

#include "network/http/KLXHeader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests buildCgiEnvironment by parsing raw request text into a KLXHeader, building the variables
// against one fixed script, and comparing whole maps, so a missing or an extra variable both fail.
// parsed() gives every request the same peer record; the expected REMOTE_ADDR, REMOTE_PORT,
// SERVER_PORT and host-less SERVER_NAME come from it. withServerVariables() adds what every
// successful build carries, so each case lists only what its request changes. A request must parse
// completely before it is built.
std::unique_ptr<KLXHeader> parsed(const std::string& raw, KLProtocolCode protocol = KLProtocolHTTP)
{
    auto message = std::make_unique<KLXHeader>(KLMessageKindPost, false, protocol);
    message->setRole(KLMessageRoleRequest);
    KLServerCallback_t peer;
    peer.values = {
        {"remoteaddress", "127.0.0.1"}, {"remoteport", "40001"}, {"localaddress", "127.0.0.1"}, {"localport", "8000"}};
    message->setPeerRecord(peer);
    message->body().write(raw);
    // The callback accepts every header block, so a case that fails to parse is reported here with
    // its raw text rather than only as a wrong map later.
    EXPECT_EQ(message->readHeaderBlock([](KLXHeader&) { return true; }), KLParseResult::Complete) << raw;
    return message;
}

// What every run gets besides the request's own variables.
KLCgiEnvironment withServerVariables(KLCgiEnvironment env)
{
    // SCRIPT_NAME and DOCUMENT_ROOT come from the script record, not the request line, so they
    // stay as given, space included, even for requests of / or /a%20b.php.
    const KLCgiEnvironment common{
        {"GATEWAY_INTERFACE", "CGI/1.1"},  {"SERVER_SOFTWARE", "tandrel/1.28.1(96)"},
        {"SERVER_PORT", "8000"},           {"REMOTE_ADDR", "127.0.0.1"},
        {"REMOTE_PORT", "40001"},          {"SCRIPT_NAME", "/a.php"},
        {"DOCUMENT_ROOT", "/srv/my site"},
    };
    // No case names any of these keys, so merging them gives the complete map a build must
    // produce.
    env.insert(common.begin(), common.end());
    return env;
}

const KLCgiScript script{"/a.php", "/srv/my site"};

TEST(KLCgiEnvironment, RequestsGiveTheirMethodsVariables)
{
    struct Case {
        std::string raw;
        KLCgiEnvironment expected;
    };
    // The cases trace each derivation: SERVER_NAME is Host with its port cut (h:8000 gives h),
    // QUERY_STRING is the text after ? or empty, REQUEST_URI keeps %20 undecoded, and fields
    // become upper-cased HTTP_ names with - as _, Content-Type and Content-Length also giving
    // CONTENT_TYPE and CONTENT_LENGTH.
    const Case cases[] = {
        {"GET /a.php?x=1&y=%41 HTTP/1.1\r\nHost: h\r\nUser-Agent: curl/8 (x y)\r\n\r\n",
         {{"HTTP_HOST", "h"},
          {"HTTP_USER_AGENT", "curl/8 (x y)"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", "x=1&y=%41"},
          {"REQUEST_URI", "/a.php?x=1&y=%41"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SERVER_NAME", "h"}}},
        // Without a Host field the server is named by its listening address.
        {"GET /a.php HTTP/1.0\r\n\r\n",
         {{"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", ""},
          {"REQUEST_URI", "/a.php"},
          {"SERVER_PROTOCOL", "HTTP/1.0"},
          {"SERVER_NAME", "127.0.0.1"}}},
        // No content type: the form default; no length field: no
        // CONTENT_LENGTH. The query of a POST is the script's too.
        {"POST /a.php?id=5 HTTP/1.1\r\nHost: h:8000\r\n\r\n",
         {{"HTTP_HOST", "h:8000"},
          {"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"QUERY_STRING", "id=5"},
          {"REQUEST_URI", "/a.php?id=5"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SERVER_NAME", "h"}}},
        {"POST /a%20b.php HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
         {{"HTTP_CONTENT_TYPE", "text/plain"},
          {"HTTP_CONTENT_LENGTH", "3"},
          {"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "text/plain"},
          {"CONTENT_LENGTH", "3"},
          {"QUERY_STRING", ""},
          {"REQUEST_URI", "/a%20b.php"},
          {"SERVER_PROTOCOL", "HTTP/1.0"},
          {"SERVER_NAME", "127.0.0.1"}}},
        // An IPv6 literal keeps its brackets.
        {"GET /a.php?q HTTP/1.1\r\nHost: [::1]:8000\r\n\r\n",
         {{"HTTP_HOST", "[::1]:8000"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", "q"},
          {"REQUEST_URI", "/a.php?q"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SERVER_NAME", "[::1]"}}},
        // A field sent twice gives its first value.
        {"GET / HTTP/1.0\r\nX-Tag: one\r\nX-Tag: two\r\n\r\n",
         {{"HTTP_X_TAG", "one"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", ""},
          {"REQUEST_URI", "/"},
          {"SERVER_PROTOCOL", "HTTP/1.0"},
          {"SERVER_NAME", "127.0.0.1"}}},
        // "Proxy" would become HTTP_PROXY, the outgoing proxy of many HTTP
        // libraries; a name with "_" would collide with its "-" form.
        {"GET / HTTP/1.0\r\nProxy: http://evil:1\r\nX_A: under\r\nX-A: dash\r\n\r\n",
         {{"HTTP_X_A", "dash"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", ""},
          {"REQUEST_URI", "/"},
          {"SERVER_PROTOCOL", "HTTP/1.0"},
          {"SERVER_NAME", "127.0.0.1"}}},
    };
    for (const Case& c : cases) {
        auto request = parsed(c.raw);
        KLCgiEnvironment env;
        // The whole-map comparison below means a dropped field such as Proxy or X_A would show up
        // as an unexpected key.
        EXPECT_TRUE(buildCgiEnvironment(*request, script, env)) << c.raw;
        EXPECT_EQ(env, withServerVariables(c.expected)) << c.raw;
    }
}

TEST(KLCgiEnvironment, OnlyATlsConnectionSaysHttps)
{
    const std::string raw = "GET /a.php HTTP/1.1\r\nHost: h\r\n\r\n";
    KLCgiEnvironment plain, secure;
    // The same text is parsed under each protocol code, so the protocol is the only input that
    // differs.
    ASSERT_TRUE(buildCgiEnvironment(*parsed(raw, KLProtocolHTTP), script, plain));
    ASSERT_TRUE(buildCgiEnvironment(*parsed(raw, KLProtocolHTTPS), script, secure));
    EXPECT_EQ(plain.count("HTTPS"), 0u);
    EXPECT_EQ(secure["HTTPS"], "on");
    secure.erase("HTTPS");
    // With HTTPS removed the maps must match, so a TLS connection changes nothing else.
    EXPECT_EQ(plain, secure);
}

TEST(KLCgiEnvironment, MethodsOtherThanGetAndPostAddNothing)
{
    for (const char* raw : {"NONE /a.php HTTP/1.1\r\nHost: h\r\n\r\n", "ANSWER /a.php HTTP/1.1\r\nHost: h\r\n\r\n"}) {
        auto request = parsed(raw);
        // The map starts non-empty, so the check below proves a failed build neither adds
        // variables nor clears existing ones.
        KLCgiEnvironment env{{"REDIRECT_STATUS", "CGI"}};
        EXPECT_FALSE(buildCgiEnvironment(*request, script, env)) << raw;
        EXPECT_EQ(env, (KLCgiEnvironment{{"REDIRECT_STATUS", "CGI"}})) << raw;
    }
}

} // namespace
