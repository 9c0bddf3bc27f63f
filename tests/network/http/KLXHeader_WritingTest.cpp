// Writing messages to bytes: status lines and header blocks of answers, the
// header block of a CGI child, and outgoing request lines. Golden bytes.
#include "network/http/KLXHeader.h"

#include "support/KLTestHttpHead.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One write's outcome: write's return value, the header text and the body bytes still unread
// afterwards.
struct Written {
    bool result;
    std::string header;
    std::string body;
};

// The header block with its Date masked (once it was checked).
Written writeOnce(KLXHeader& message)
{
    // The body is gathered after the write, so it holds what a sender would still send. A message
    // whose body was dropped reports no body and yields "".
    std::ostringstream out;
    bool result = message.write(out);
    std::string body;
    if (message.hasBody())
        message.body().appendUnread(body, 0, UINT64_MAX);
    return {result, testMaskDates(out.str()), body};
}

// A plain answer: not write-early, HTTP, status set through the reason-table filter, and state
// Ready so write accepts it.
std::unique_ptr<KLXHeader> answer(std::uint64_t status)
{
    auto message = std::make_unique<KLXHeader>(KLMessageKindAnswer, false, KLProtocolHTTP);
    message->setStatus(status);
    message->setState(KLMessageStateReady);
    return message;
}

std::unique_ptr<KLXHeader> cgiAnswer(const std::string& output)
{
    auto message = answer(200);
    message->body().write(output);
    // The flag marks the body as a child's raw output. write splits its leading header block off
    // into the answer's header lines.
    message->setCgiOutput(true);
    return message;
}

// These are the lines every answer writes right after its status line. They are taken from the
// test helper's text with its first two characters dropped.
const std::string server = testAnswerStart("").substr(2);

} // namespace

TEST(KLXHeader_Writing, AnswerHeaderBlocksAreExact)
{
    struct Case {
        const char* name;
        std::unique_ptr<KLXHeader> message;
        std::string header;
    };
    // A 404 with no body gets a 48-byte page: 16 bytes of opening tags, the 13 of "404 Not Found"
    // and 19 of closing tags. The same sum gives 50 for "400 Bad Request". A Location line appears
    // only for 301 and 303, and a Connection line only when one was set.
    Case cases[] = {
        {"404 without a body of its own gets the status page", answer(404),
         "HTTP/1.1 404 Not Found\r\n" + server + "Content-Length: 48\r\nContent-Type: text/html\r\n\r\n"},
        {"303 without a location has no Location line", answer(303),
         "HTTP/1.1 303 Redirect\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"301 with a location",
         [] {
             auto m = answer(301);
             m->setLocation("/sub/?q=1");
             return m;
         }(),
         "HTTP/1.1 301 Moved Permanently\r\n" + server + "Content-Length: 0\r\nLocation: /sub/?q=1\r\n\r\n"},
        {"an answer after which the connection closes says so",
         [] {
             auto m = answer(400);
             m->setConnectionField(KLConnectionField::Close);
             return m;
         }(),
         "HTTP/1.1 400 Bad Request\r\n" + server +
             "Content-Length: 50\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"},
        {"a kept-alive HTTP/1.0 connection is told so",
         [] {
             auto m = answer(200);
             m->body().write("ok");
             m->setConnectionField(KLConnectionField::KeepAlive);
             return m;
         }(),
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n"},
        {"303 with a location",
         [] {
             auto m = answer(303);
             m->setLocation("/there");
             return m;
         }(),
         "HTTP/1.1 303 Redirect\r\n" + server + "Content-Length: 0\r\nLocation: /there\r\n\r\n"},
        {"location only for 303",
         [] {
             auto m = answer(200);
             m->setLocation("/there");
             m->body().write("abc");
             return m;
         }(),
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 3\r\n\r\n"},
        {"file answer announces the file length",
         [] {
             // A file answer announces the file's length (1234) while writing no body bytes.
             auto m = answer(200);
             m->setFile("/some/file", 1234);
             return m;
         }(),
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 1234\r\n\r\n"},
        {"status a child set without reason", cgiAnswer("Status: 299\r\n\r\n"),
         "HTTP/1.1 299 \r\n" + server + "Content-Length: 0\r\n\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written w = writeOnce(*c.message);
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.header, c.header);
        // A successful write clears the ready state.
        EXPECT_FALSE(c.message->readyToWrite()) << "written once";
    }
}

TEST(KLXHeader_Writing, AnswersWithoutABodyDropTheirBodyAndFile)
{
    // For 204, 205 and 304, write drops the body and any file and writes no Content-Length. The
    // header is only the status line and the server lines.
    for (std::uint64_t status : {KLStatusNoContent, KLStatusResetContent, KLStatusNotModified}) {
        SCOPED_TRACE(status);
        auto withBody = answer(status);
        withBody->body().write("dropped");
        Written w = writeOnce(*withBody);
        EXPECT_EQ(w.header,
                  "HTTP/1.1 " + std::to_string(status) + " " + statusReason(status) + "\r\n" + server + "\r\n");
        EXPECT_EQ(w.body, "");
        EXPECT_EQ(withBody->fileLength(), 0u);

        auto withFile = answer(status);
        withFile->setFile("/some/file", 1234);
        w = writeOnce(*withFile);
        EXPECT_EQ(w.header.find("Content-Length"), std::string::npos) << w.header;
        // The file path is cleared as well, not just its length.
        EXPECT_EQ(withFile->filePath(), "") << "no file is sent";
    }
}

TEST(KLXHeader_Writing, ErrorAnswersWithoutABodyOfTheirOwnGetAPageNamingTheirStatus)
{
    struct Case {
        std::uint64_t status;
        std::string page; // empty: the answer keeps its own body
        std::string ownBody;
    };
    // Statuses from 400 up with nothing to send get a page naming their status, and the page's
    // text/html replaces the text/plain set by the test. An answer with its own body, or any
    // status below 400, keeps its body and its type.
    const Case cases[] = {
        {KLStatusBadRequest, "<html><body><h1>400 Bad Request</h1></body></html>", ""},
        {KLStatusRequestTimeout, "<html><body><h1>408 Request Timeout</h1></body></html>", ""},
        {KLStatusPayloadTooLarge, "<html><body><h1>413 Payload Too Large</h1></body></html>", ""},
        {KLStatusBadGateway, "<html><body><h1>502 Server Error</h1></body></html>", ""},
        {KLStatusServiceUnavailable, "<html><body><h1>503 Service Unavailable</h1></body></html>", ""},
        {KLStatusVersionNotSupported, "<html><body><h1>505 HTTP Version Not Supported</h1></body></html>", ""},
        // The generated not-found page, and any error with a body, keep it.
        {KLStatusNotFound, "", "<h1>Error 404 - not found</h1>"},
        // Statuses below 400 get no page.
        {KLStatusOK, "", ""},
        {KLStatusSeeOther, "", ""},
        {KLStatusMovedPermanently, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto message = answer(c.status);
        message->setContentType("text/plain");
        if (!c.ownBody.empty())
            message->body().write(c.ownBody);
        Written w = writeOnce(*message);
        // The expected body is the page when one is listed, otherwise the answer's own body. The
        // expected Content-Length is taken from whichever it is.
        const std::string body = c.page.empty() ? c.ownBody : c.page;
        EXPECT_EQ(w.body, body);
        EXPECT_NE(w.header.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
            << w.header;
        EXPECT_NE(w.header.find(c.page.empty() ? "Content-Type: text/plain\r\n" : "Content-Type: text/html\r\n"),
                  std::string::npos)
            << w.header;
    }
    // A file answer that became an error keeps its (empty) file: the page is
    // only for answers with nothing to send.
    auto file = answer(KLStatusServiceUnavailable);
    file->setFile("/some/file", 10);
    EXPECT_EQ(writeOnce(*file).body, "");
    // The file's length survives the write unchanged.
    EXPECT_EQ(file->fileLength(), 10u);
}

TEST(KLXHeader_Writing, ALastingContentTypeIsReferredToAndAnOwnOneReplacesIt)
{
    static constexpr std::string_view table = "application/octet-stream";
    auto lasting = answer(200);
    // The lasting type is referred to rather than copied, hence a view of static text here.
    lasting->setLastingContentType(table);
    EXPECT_NE(writeOnce(*lasting).header.find("Content-Type: application/octet-stream\r\n"), std::string::npos);

    // An own text is kept by the answer, whatever becomes of the caller's.
    auto own = answer(200);
    own->setLastingContentType(table);
    {
        std::string type = "text/plain; charset=something-long-enough";
        // An own type replaces the lasting one entirely, as the missing "octet-stream" checks.
        own->setContentType(type);
        // Overwriting the caller's string after the call shows that setContentType kept a copy of
        // its own.
        type.assign(type.size(), 'x');
    }
    const std::string header = writeOnce(*own).header;
    EXPECT_NE(header.find("Content-Type: text/plain; charset=something-long-enough\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("octet-stream"), std::string::npos) << header;
}

TEST(KLXHeader_Writing, WrittenLengthIsRecordedInTheFileLength)
{
    auto message = answer(200);
    message->body().write("hello");
    EXPECT_TRUE(writeOnce(*message).result);
    // After writing, fileLength holds the number of body bytes announced: 5 for "hello".
    EXPECT_EQ(message->fileLength(), 5u);
}

TEST(KLXHeader_Writing, CgiHeaderBlockBecomesTheAnswersHeaderLines)
{
    struct Case {
        const char* name;
        std::string output;
        std::string header;
        std::string body;
        std::uint64_t status;
    };
    // Child header lines are rewritten with CRLF endings. The child's Content-Length,
    // Transfer-Encoding, Date and Connection are dropped, and Content-Length is recomputed from
    // the real body ("hi\n" gives 3). A code in the table takes the table's reason ("Nope" becomes
    // "Not Found"), and a code outside it keeps the child's ("302 Moved"). A Location without
    // Status gives 302 Found, and any 1xx becomes a 502 page. Output whose first line is not a
    // header line is all body: "Hello world\n\nmore" counts as 17 bytes.
    const Case cases[] = {
        {"content type and five body bytes", "Content-Type: text/html\r\n\r\nhello",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 5\r\nContent-Type: text/html\r\n\r\n", "hello", 200},
        {"LF-only header lines", "Content-Type: text/plain\nX-A: 1\n\nhi\n",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 3\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\n", "hi\n",
         200},
        {"child's own length and coding are dropped",
         "Content-Length: 99\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html\r\n\r\nabc",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 3\r\nContent-Type: text/html\r\n\r\n", "abc", 200},
        {"status with a code of the table uses the table's reason",
         "Status: 404 Nope\r\nContent-Type: text/html\r\n\r\nx",
         "HTTP/1.1 404 Not Found\r\n" + server + "Content-Length: 1\r\nContent-Type: text/html\r\n\r\n", "x", 404},
        {"status with a code outside the table keeps the child's reason", "Status: 302 Moved\r\nLocation: /new\r\n\r\n",
         "HTTP/1.1 302 Moved\r\n" + server + "Content-Length: 0\r\nLocation: /new\r\n\r\n", "", 302},
        {"location without status redirects", "Location: http://h/x\r\nContent-Type: text/html\r\n\r\n",
         "HTTP/1.1 302 Found\r\n" + server +
             "Content-Length: 0\r\nLocation: http://h/x\r\nContent-Type: text/html\r\n\r\n",
         "", 302},
        {"303 from the child writes one location", "Status: 303 See Other\r\nLocation: /y\r\n\r\n",
         "HTTP/1.1 303 Redirect\r\n" + server + "Content-Length: 0\r\nLocation: /y\r\n\r\n", "", 303},
        {"unreadable status line is dropped", "Status: abc\r\nContent-Type: text/html\r\n\r\nz",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 1\r\nContent-Type: text/html\r\n\r\n", "z", 200},
        {"a 204 ends at its header block", "Status: 204\r\nContent-Type: text/plain\r\n\r\nstatus 204 from php\n",
         "HTTP/1.1 204 No Content\r\n" + server + "Content-Type: text/plain\r\n\r\n", "", 204},
        {"so does a 304", "Status: 304 Not Modified\r\n\r\nbody", "HTTP/1.1 304 Not Modified\r\n" + server + "\r\n", "",
         304},
        {"so does a 205", "Status: 205\r\nContent-Type: text/plain\r\n\r\nreset the form\n",
         "HTTP/1.1 205 Reset Content\r\n" + server + "Content-Type: text/plain\r\n\r\n", "", 205},
        {"a 1xx is no final answer: a bad gateway, and nothing of the script's goes out",
         "Status: 103 Early Hints\r\nLink: </s.css>\r\n\r\nbody",
         "HTTP/1.1 502 Server Error\r\n" + server + "Content-Length: 51\r\nContent-Type: text/html\r\n\r\n",
         "<html><body><h1>502 Server Error</h1></body></html>", 502},
        {"so is a 100", "Status: 100\r\n\r\n",
         "HTTP/1.1 502 Server Error\r\n" + server + "Content-Length: 51\r\nContent-Type: text/html\r\n\r\n",
         "<html><body><h1>502 Server Error</h1></body></html>", 502},
        {"a script's own error answer is left as it made it", "Status: 500\r\nX-A: 1\r\n\r\n",
         "HTTP/1.1 500 Internal Error\r\n" + server + "Content-Length: 0\r\nX-A: 1\r\n\r\n", "", 500},
        {"a redirect status without a location writes none", "Status: 303\r\n\r\n",
         "HTTP/1.1 303 Redirect\r\n" + server + "Content-Length: 0\r\n\r\n", "", 303},
        {"the child's Date and Connection are the server's to write",
         "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nConnection: close\r\nX-A: 1\r\n\r\nok",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 2\r\nX-A: 1\r\n\r\n", "ok", 200},
        {"output without header block is all body", "just text, no header",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 20\r\n\r\n", "just text, no header", 200},
        {"text that only looks like headers is all body", "Hello world\n\nmore",
         "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 17\r\n\r\n", "Hello world\n\nmore", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = cgiAnswer(c.output);
        Written w = writeOnce(*message);
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.header, c.header);
        EXPECT_EQ(w.body, c.body);
        // After the write, the message's status is the one taken from the child, and fileLength
        // equals the body length sent.
        EXPECT_EQ(message->status(), c.status);
        EXPECT_EQ(message->fileLength(), c.body.size());
    }
}

TEST(KLXHeader_Writing, SecondWriteSplitsWhatIsLeftOfACgiBodyAgain)
{
    // The body holds two blocks that look like headers. The first write consumes only "A: 1",
    // leaving "B: 2\r\n\r\nrest" unread.
    auto message = cgiAnswer("A: 1\r\n\r\nB: 2\r\n\r\nrest");
    writeOnce(*message);
    // With the output flag still set, the second write returns true and splits the remainder
    // again: "B: 2" becomes a header line and "rest" gives Content-Length 4.
    Written second = writeOnce(*message);
    EXPECT_TRUE(second.result);
    EXPECT_EQ(second.header, "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 4\r\nB: 2\r\n\r\n");
    EXPECT_EQ(second.body, "rest");
}

TEST(KLXHeader_Writing, OnlyReadyMessagesOfAKnownKindAreWritten)
{
    KLXHeader notReady(KLMessageKindAnswer, false, KLProtocolHTTP);
    EXPECT_FALSE(notReady.readyToWrite());
    // A message never set ready is refused.
    EXPECT_FALSE(writeOnce(notReady).result);

    KLXHeader early(KLMessageKindAnswer, false, KLProtocolHTTP);
    // Early counts as ready, but write refuses it unless the second constructor argument allowed
    // writing early, and then nothing is written.
    early.setState(KLMessageStateEarly);
    EXPECT_TRUE(early.readyToWrite()) << "readiness does not look at write-early";
    Written declined = writeOnce(early);
    EXPECT_FALSE(declined.result);
    EXPECT_EQ(declined.header, "");

    KLXHeader allowedEarly(KLMessageKindAnswer, true, KLProtocolHTTP);
    allowedEarly.setState(KLMessageStateEarly);
    EXPECT_TRUE(writeOnce(allowedEarly).result);

    KLXHeader kindNone(KLMessageKindNone, false, KLProtocolHTTP);
    kindNone.setState(KLMessageStateReady);
    // Kind None is refused even when ready, with no bytes written.
    Written none = writeOnce(kindNone);
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.header, "");
}

TEST(KLXHeader_Writing, OutgoingRequestsAreWrittenWithTheirTarget)
{
    // Content-Length is the number of body bytes that follow the header
    // block; the Host line names the peer, with the port unless it is the
    // scheme's default.
    struct Case {
        const char* name;
        KLMessageKind kind;
        KLProtocolCode protocol;
        std::string host;
        std::uint64_t port;
        std::string path, query, boundary, body;
        std::string expected;
    };
    // Every outgoing request carries this single fixed User-Agent line, right after Host.
    const std::string agent = "User-Agent: tandrel/1.28.1(96)\r\n";
    // The port is left out of Host for 80 with HTTP and 443 with HTTPS, and an IPv6 address is
    // bracketed ("[::1]:81"). Only POST gets a Content-Length, even when it is 0. The multipart
    // Content-Type is added only when there is both a boundary and a body: the empty POST with
    // boundary "BND" has none.
    const Case cases[] = {
        {"GET with a query on the default port", KLMessageKindGet, KLProtocolHTTP, "example.test", 80, "/p", "a=1", "",
         "", "GET /p?a=1 HTTP/1.1\r\nHost: example.test\r\n" + agent + "\r\n"},
        {"GET on another port", KLMessageKindGet, KLProtocolHTTP, "127.0.0.1", 8080, "/", "", "", "",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + agent + "\r\n"},
        {"HTTPS on its default port", KLMessageKindGet, KLProtocolHTTPS, "h", 443, "/s", "", "", "",
         "GET /s HTTP/1.1\r\nHost: h\r\n" + agent + "\r\n"},
        {"an IPv6 peer", KLMessageKindGet, KLProtocolHTTP, "::1", 81, "/", "x", "", "",
         "GET /?x HTTP/1.1\r\nHost: [::1]:81\r\n" + agent + "\r\n"},
        {"POST with a multipart body", KLMessageKindPost, KLProtocolHTTP, "h", 80, "/up", "", "BND", "twelve bytes",
         "POST /up HTTP/1.1\r\nHost: h\r\n" + agent +
             "Content-Length: 12\r\nContent-Type: multipart/form-data; boundary=BND\r\n\r\n"},
        {"POST with a body and no boundary", KLMessageKindPost, KLProtocolHTTP, "h", 80, "/f", "", "", "a=1&b=2",
         "POST /f HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 7\r\n\r\n"},
        {"POST without a body", KLMessageKindPost, KLProtocolHTTP, "h", 80, "/", "", "BND", "",
         "POST / HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KLXHeader request(c.kind, false, c.protocol);
        request.setTarget(c.host, "", c.port);
        request.setPath(c.path);
        request.setQuery(c.query);
        request.setBoundary(c.boundary);
        if (!c.body.empty())
            request.body().write(c.body);
        request.setState(KLMessageStateReady);
        Written w = writeOnce(request);
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.header, c.expected);
        // write leaves the request body unread for the sender, unlike an answer's.
        EXPECT_EQ(w.body, c.body) << "the body is left for the sender";
    }
}

TEST(KLXHeader_Writing, RequestTargetsThatWouldAddLinesAreRefused)
{
    struct Case {
        const char* name;
        std::string host, path, query;
    };
    // A CR, LF or NUL in the host, path or query would split the request into extra lines.
    const Case cases[] = {
        {"CR LF in the path", "h", "/a\r\nX-Injected: 1", ""},
        {"LF in the query", "h", "/a", "q=1\nX: 2"},
        {"CR in the host", "h\rX: 1", "/", ""},
        {"NUL in the path", "h", std::string("/a\0b", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KLXHeader request(KLMessageKindGet, false, KLProtocolHTTP);
        request.setTarget(c.host, "", 80);
        request.setPath(c.path);
        request.setQuery(c.query);
        request.setState(KLMessageStateReady);
        Written w = writeOnce(request);
        // Such a request is refused before any byte reaches the stream.
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.header, "");
        // A refused write leaves the message ready, so its state is not changed by the attempt.
        EXPECT_TRUE(request.readyToWrite()) << "nothing was written";
    }
}
