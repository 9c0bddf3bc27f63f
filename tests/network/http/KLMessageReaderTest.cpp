// Reading messages from bytes: the start line, header fields, body framing,
// the limits on untrusted input and the form fields of queries and bodies.
// Every case is fed in one chunk, again one byte per call, and again as the
// server hands pipelined input on (behind another request, in the buffer that
// request leaves over); all must give the same message.
#include "network/http/KLHttpLimits.h"
#include "network/http/KLMessageReader.h"
#include "network/http/KLXHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

// Names the results in failure messages.
static void PrintTo(KLParseResult result, std::ostream* out)
{
    // gtest calls this PrintTo when an assertion on a KLParseResult fails, so failures read More,
    // Reject or Complete rather than a bare number; a value outside the three cases prints
    // nothing.
    switch (result) {
    case KLParseResult::More:
        *out << "More";
        return;
    case KLParseResult::Reject:
        *out << "Reject";
        return;
    case KLParseResult::Complete:
        *out << "Complete";
        return;
    }
}

namespace {

// What a test can see of a parsed message.
struct Outcome {
    // Starts as More, the result of a read that has not finished, so an Outcome never filled looks
    // like an unfinished parse.
    KLParseResult result = KLParseResult::More;
    // -1 marks a role or kind never copied from the message; outcomeOf always overwrites both.
    int role = -1;
    int kind = -1;
    // Zero means no answer status: a completed message keeps it, and a check that returns false
    // refuses with it, as the failed-check test shows.
    std::uint64_t rejection = 0;
    bool close = false;
    // What the reader wants the answer's Connection field to say: Close for HTTP/1.0 without
    // keep-alive, KeepAlive when HTTP/1.0 asks to stay open, None for HTTP/1.1 staying open.
    KLConnectionField answerConnection = KLConnectionField::None;
    // The fields by name, values in arrival order; the start line's words
    // under ":first:".
    std::map<std::string, std::vector<std::string>> fields;
    // path is the target before any '?' and query what follows it; a POST keeps an empty query.
    std::string path;
    std::string query;
    // Filled by formsOf, so each name appears once, with the last value given for it.
    std::map<std::string, std::string> forms;
    // The unread body bytes once the head is read; bytes past Content-Length are not here but in
    // leftover.
    std::string body;
    std::string leftover;

    // The defaulted comparison checks every member, leftover included, so parse flags a case if
    // the feeding ways differ in even one field or trailing byte.
    bool operator==(const Outcome&) const = default;
};

// A message being read: what it says and its reader, without the message
// job around them.
struct Reading {
    // content must stay declared before reader: members are built in declaration order, and reader
    // is handed content as it is built.
    KLMessageContent content{KLMessageKindPost};
    KLMessageReader reader{content};
};

// Defaults to refusing response start lines; only callers passing true let a status line be read
// as an answer.
std::unique_ptr<Reading> newRequest(bool acceptsResponses = false)
{
    // As the receiving server makes it.
    auto message = std::make_unique<Reading>();
    // Every test message starts as a request of kind Post; reading a start line sets the kind (GET
    // gives KLMessageKindGet), and a status line read with acceptsResponses true turns the role
    // into KLMessageRoleResponse.
    message->content.role = KLMessageRoleRequest;
    message->reader.setAcceptsResponses(acceptsResponses);
    return message;
}

// The unread bytes of the input that followed a complete message.
std::string leftoverText(Reading& message)
{
    // The leftover comes back as an owned buffer; when none was left the pointer is null and the
    // text stays empty. appendUnread from 0 up to UINT64_MAX copies every unread byte.
    std::string text;
    if (std::unique_ptr<KLStringBuf> rest = message.reader.takeLeftoverInput())
        rest->appendUnread(text, 0, UINT64_MAX);
    return text;
}

// What the server does with a complete message's leftover: it becomes the
// next message's body as it is, read position and all.
std::unique_ptr<Reading> nextRequest(Reading& previous, bool acceptsResponses = false)
{
    // The new message is made the usual way, then its body is replaced by the previous message's
    // leftover buffer, so the read position inside it carries over rather than the bytes being
    // copied into a fresh buffer.
    auto message = newRequest(acceptsResponses);
    // When the previous message left nothing, the new body stays empty as newRequest made it.
    if (std::unique_ptr<KLStringBuf> rest = previous.reader.takeLeftoverInput())
        message->content.body = std::move(rest);
    return message;
}

// The form fields by name as formField gives them: each named block's name
// with the value of the last block of that name.
std::map<std::string, std::string> formsOf(const Reading& message)
{
    std::map<std::string, std::string> forms;
    // For blocks f=1 and f=2, both calls to formField("f") give "2", so the map holds f → "2"; a
    // block formField does not find, such as a multipart part without a name, is left out.
    for (const KLHTTPMessageBlock& block : message.content.formBlocks()) {
        std::string value;
        if (message.content.formField(block.name(), value))
            forms[block.name()] = value;
    }
    return forms;
}

// Takes everything the tests compare from one message; it takes the leftover out of the reader, so
// call it once per message.
Outcome outcomeOf(Reading& message, KLParseResult result)
{
    Outcome o;
    o.result = result;
    o.role = message.content.role;
    o.kind = message.content.kind;
    o.rejection = message.reader.rejectionStatus();
    o.close = message.reader.closeRequested();
    o.answerConnection = message.reader.answerConnectionField();
    // The start line's words go first under ":first:", then the fields in arrival order under
    // their names as the reader stores them, lower-cased: "Host" arrives as "host".
    const KLHeaderFields& fields = message.content.fieldList();
    for (std::size_t i = 0; i < fields.startWordCount(); ++i)
        o.fields[":first:"].push_back(fields.startWord(i));
    for (const auto& field : fields)
        o.fields[field.name].push_back(field.value);
    o.path = message.content.path;
    o.query = message.content.query;
    o.forms = formsOf(message);
    // Copies without consuming: the pipelining test copies a body the same way and then still
    // finds all its bytes counted by checkBodyLength.
    message.content.bodyBuffer().appendUnread(o.body, 0, UINT64_MAX);
    o.leftover = leftoverText(message);
    return o;
}

// One write holds the whole input and one readHeaderBlock call reads it; the check always returns
// true, so no case is refused by it.
Outcome feedWhole(const std::string& bytes, bool acceptsResponses = false)
{
    auto message = newRequest(acceptsResponses);
    message->content.bodyBuffer().write(bytes);
    KLParseResult result = message->reader.readHeaderBlock([] { return true; });
    return outcomeOf(*message, result);
}

// One write and one call per byte; the result is the last call's, so for empty input it stays
// More. Bytes after the message's end are still written and read, and must land in the leftover
// just as they do when fed whole.
Outcome feedBytewise(const std::string& bytes, bool acceptsResponses = false)
{
    auto message = newRequest(acceptsResponses);
    KLParseResult result = KLParseResult::More;
    for (char c : bytes) {
        message->content.bodyBuffer().write(std::string(1, c));
        result = message->reader.readHeaderBlock([] { return true; });
    }
    return outcomeOf(*message, result);
}

// Three quarters of the bytes arrive behind a complete request, in the same
// chunk; the server carries them into the next message in the buffer they
// came in, whose unread bytes start behind that request (when they outweigh
// it). The rest follows one byte per call, appended to that buffer.
Outcome feedCarried(const std::string& bytes, bool acceptsResponses = false)
{
    // carried is the larger share: 40 bytes give 40 - 10 = 30 carried and 10 fed singly; under 4
    // bytes size / 4 is 0 and every byte is carried.
    const std::size_t carried = bytes.size() - bytes.size() / 4;
    auto first = newRequest();
    // The front request is 18 bytes of HTTP/1.0 and needs no Host, so it completes at its empty
    // line and the case's bytes become its leftover.
    first->content.bodyBuffer().write("GET / HTTP/1.0\r\n\r\n" + bytes.substr(0, carried));
    KLParseResult result = first->reader.readHeaderBlock([] { return true; });
    EXPECT_EQ(result, KLParseResult::Complete) << "the request in front";
    auto message = nextRequest(*first, acceptsResponses);
    // This call reads the carried bytes, which arrive without a write; without it a case shorter
    // than 4 bytes would never be read at all, as the loop below would not run.
    result = message->reader.readHeaderBlock([] { return true; });
    for (char c : bytes.substr(carried)) {
        message->content.bodyBuffer().write(std::string(1, c));
        result = message->reader.readHeaderBlock([] { return true; });
    }
    return outcomeOf(*message, result);
}

// Feeds all three ways, checks they agree and gives the one-chunk outcome.
Outcome parse(const std::string& bytes, bool acceptsResponses = false)
{
    // The one-chunk outcome is the reference: both other ways are compared with it, and only it is
    // returned for the case's own checks.
    Outcome whole = feedWhole(bytes, acceptsResponses);
    Outcome bytewise = feedBytewise(bytes, acceptsResponses);
    EXPECT_EQ(whole, bytewise) << "fed one byte per call: " << bytes;
    Outcome carried = feedCarried(bytes, acceptsResponses);
    EXPECT_EQ(whole, carried) << "carried behind another request: " << bytes;
    return whole;
}

using Words = std::vector<std::string>;

} // namespace

TEST(KLMessageReader, RequestsParseTheSameWholeAndOneBytePerCall)
{
    // Each case names itself for the trace, gives its input and checks the outcome in its own way.
    struct Case {
        const char* name;
        std::string input;
        std::function<void(const Outcome&)> verify;
    };
    // Every case goes through parse, so besides its own checks it must give the same outcome
    // whole, byte by byte and carried.
    const Case cases[] = {
        {"get with query and host", "GET /a?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n",
         [](const Outcome& o) {
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.role, KLMessageRoleRequest);
             EXPECT_EQ(o.kind, KLMessageKindGet);
             // The words keep the target as sent, query and all, while path and query split it at
             // '?'.
             EXPECT_EQ(o.fields.at(":first:"), (Words{"GET", "/a?x=1&y", "HTTP/1.1"}));
             EXPECT_EQ(o.path, "/a");
             EXPECT_EQ(o.query, "x=1&y");
             // "y" has no '=', so it makes no form field; only x enters the map.
             EXPECT_EQ(o.forms, (std::map<std::string, std::string>{{"x", "1"}}));
             EXPECT_EQ(o.fields.at("host"), Words{"h"});
             EXPECT_FALSE(o.close);
         }},
        {"version upper-cased, target kept", "GET /A http/1.0\r\n\r\n",
         [](const Outcome& o) {
             EXPECT_EQ(o.result, KLParseResult::Complete);
             // Only the version word is upper-cased; the target "/A" keeps its case.
             EXPECT_EQ(o.fields.at(":first:"), (Words{"GET", "/A", "HTTP/1.0"}));
             EXPECT_TRUE(o.close) << "HTTP/1.0 closes without keep-alive";
             EXPECT_EQ(o.answerConnection, KLConnectionField::Close);
         }},
        {"HTTP/1.0 with keep-alive stays open and is told so", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         [](const Outcome& o) {
             EXPECT_FALSE(o.close);
             EXPECT_EQ(o.answerConnection, KLConnectionField::KeepAlive);
         }},
        {"HTTP/1.0 asking for both closes", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.answerConnection, KLConnectionField::Close); }},
        {"HTTP/1.1 stays open without a word", "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.answerConnection, KLConnectionField::None); }},
        {"hosts with ports and literals",
         "GET / HTTP/1.0\r\nHost: [::1]:8000\r\nHost: h:\r\nHost: 127.0.0.1:80\r\nHost: xn--caf-dma.ex_a~mple\r\n"
         "Host: A!$&'()*+;=%41:65535\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::Complete); }},
        {"blanks and tabs between the words", "GET \t  /x\t HTTP/1.1\r\nHost: h\r\n\r\n",
         [](const Outcome& o) {
             // A run of blanks and tabs between method and target, and between target and version
             // here, separates the words without becoming part of them.
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.fields.at(":first:"), (Words{"GET", "/x", "HTTP/1.1"}));
         }},
        {"several blanks before the target", "GET   /x HTTP/1.1\r\nHost: h\r\n\r\n",
         [](const Outcome& o) {
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.fields.at(":first:"), (Words{"GET", "/x", "HTTP/1.1"}));
         }},
        {"post keeps no query", "POST /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         [](const Outcome& o) {
             // A POST's query is dropped: path stops at '?', query stays empty and the query gives
             // no form fields.
             EXPECT_EQ(o.kind, KLMessageKindPost);
             EXPECT_EQ(o.path, "/a");
             EXPECT_EQ(o.query, "");
             EXPECT_TRUE(o.forms.empty());
         }},
        {"values keep inner blanks",
         "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent:  a b\t\r\nAuthorization: Basic abc\r\n\r\n",
         [](const Outcome& o) {
             // Blanks and tabs around a value are trimmed; those inside it are kept.
             EXPECT_EQ(o.fields.at("user-agent"), Words{"a b"});
             EXPECT_EQ(o.fields.at("authorization"), Words{"Basic abc"});
         }},
        {"an empty Host is one Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::Complete); }},
        {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::Complete); }},
        {"colons at the start of another value are dropped", "GET / HTTP/1.1\r\nHost: h\r\nX:: y\r\n\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.fields.at("x"), Words{"y"}); }},
        {"repeated fields keep arrival order", "GET / HTTP/1.1\r\nHost: h\r\nAccept: a\r\naccept: b\r\n\r\n",
         [](const Outcome& o) {
             // Names match without case, so "Accept" and "accept" are one field with two values,
             // in arrival order.
             EXPECT_EQ(o.fields.at("accept"), (Words{"a", "b"}));
         }},
        {"empty lines before the start line are skipped", "\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n",
         [](const Outcome& o) {
             // Empty lines before the start line are skipped; the pipelining test relies on this
             // when a blank line follows a message.
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.path, "/x");
         }},
        {"connection close is a token without case",
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n",
         [](const Outcome& o) {
             // "Close" is found after the comma and without regard to case, so an HTTP/1.1 request
             // asks to close and the answer is to say so.
             EXPECT_TRUE(o.close);
             EXPECT_EQ(o.answerConnection, KLConnectionField::Close);
         }},
        {"connection with close inside a word stays open", "GET / HTTP/1.1\r\nHost: h\r\nConnection: closed\r\n\r\n",
         [](const Outcome& o) { EXPECT_FALSE(o.close); }},
        {"body shorter than its length waits", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabc",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::More); }},
        {"body of exactly its length completes", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde",
         [](const Outcome& o) {
             // Exactly five body bytes: nothing is left for a next message.
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.body, "abcde");
             EXPECT_EQ(o.leftover, "");
         }},
        {"bytes past the length are the next message's",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcdefg",
         [](const Outcome& o) {
             // The body stops at its length; "fg" is handed on as leftover for the next message.
             EXPECT_EQ(o.result, KLParseResult::Complete);
             EXPECT_EQ(o.body, "abcde");
             EXPECT_EQ(o.leftover, "fg");
         }},
        {"equal repeated lengths are accepted",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::Complete); }},
        {"incomplete header waits", "GET / HTTP/1.1\r\nHost: h\r\n",
         [](const Outcome& o) { EXPECT_EQ(o.result, KLParseResult::More); }},
    };
    // SCOPED_TRACE adds the case's name to every failure reported inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.verify(parse(c.input));
    }
}

TEST(KLMessageReader, ResponseStartLineIsReadOnlyWhereAnswersAreExpected)
{
    // true lets the status line be read; the body is framed by Content-Length as for a request.
    Outcome o = parse("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nok", true);
    EXPECT_EQ(o.result, KLParseResult::Complete);
    EXPECT_EQ(o.role, KLMessageRoleResponse);
    // The reason phrase is split into words and upper-cased like the version, and the status code
    // lands in path.
    EXPECT_EQ(o.fields.at(":first:"), (Words{"HTTP/1.1", "404", "NOT FOUND"}));
    EXPECT_EQ(o.path, "404");
    EXPECT_EQ(o.body, "ok");

    // The client side frames an answer's body: the head is complete at its
    // empty line, and chunks (a coding a request may not use) and what
    // follows them stay in the body as they came.
    Outcome chunked = parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nHTTP/1.1", true);
    // The head completes at its empty line; chunk sizes, data and the trailing "HTTP/1.1" all stay
    // body bytes, and none becomes leftover.
    EXPECT_EQ(chunked.result, KLParseResult::Complete);
    EXPECT_EQ(chunked.fields.at("transfer-encoding"), Words{"chunked"});
    EXPECT_EQ(chunked.body, "2\r\nok\r\n0\r\n\r\nHTTP/1.1");
    EXPECT_EQ(chunked.leftover, "");
    // A Transfer-Encoding field with no value is refused even where chunked answers are allowed.
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\n", true).result, KLParseResult::Reject);

    // The status is the message's own (its answer's), read by a message
    // through its reader.
    KLXHeader message(KLMessageKindPost, false, KLProtocolHTTP);
    message.setRole(KLMessageRoleRequest);
    message.setAcceptsResponses(true);
    message.body().write("KERBO/1.0 200 OK\r\n\r\n");
    // {} is an empty check; the read still completes, so the reader does not call an empty check,
    // which would throw.
    EXPECT_EQ(message.readHeaderBlock({}), KLParseResult::Complete);
    // The 200 received is not stored; status() still gives 500.
    EXPECT_EQ(message.status(), 500u) << "a received status is not read into the status";

    // Without acceptsResponses a status line is not a request line and is refused with 400.
    Outcome atServer = parse("HTTP/1.1 200 OK\r\n\r\n", false);
    EXPECT_EQ(atServer.result, KLParseResult::Reject);
    EXPECT_EQ(atServer.rejection, KLStatusBadRequest);
}

TEST(KLMessageReader, EachCallLeavesTheLastAvailableByteForTheNextChunk)
{
    auto message = newRequest();
    // A CR at the end of the input can only be judged once its next byte arrives.
    message->content.bodyBuffer().write("GET / HTTP/1.1\r");
    EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::More);
    // Exactly one byte, the trailing CR, stays unread for the next call.
    EXPECT_EQ(message->content.bodyBuffer().unreadSize(), 1u);
    message->content.bodyBuffer().write("\nHost: h");
    EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::More);
    // Here the held byte is the 'h' of the Host value, though no line end is in sight yet.
    EXPECT_EQ(message->content.bodyBuffer().unreadSize(), 1u);
    message->content.bodyBuffer().write("\r\n\r\n");
    // With CR LF CR LF the held bytes join the rest and the head completes; the Host value comes
    // out whole.
    EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Complete);
    EXPECT_EQ(message->content.field("host"), "h");
}

TEST(KLMessageReader, HostileFramingIsRejectedWithItsAnswer)
{
    // A request that is sound up to the line each case adds.
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
    // headerFields + 1 X- fields on top of Host, so the count is over the limit even leaving Host
    // aside.
    std::string manyFields = get;
    for (std::size_t i = 0; i <= KLHttpLimits::headerFields; ++i)
        manyFields += "X-" + std::to_string(i) + ": v\r\n";
    // Forty lines of 2000 value bytes each, over 80,000 bytes together.
    std::string hugeBlock = get;
    for (int i = 0; i < 40; ++i)
        hugeBlock += "X-" + std::to_string(i) + ": " + std::string(2000, 'v') + "\r\n";

    struct Case {
        const char* name;
        std::string input;
        std::uint64_t answer;
    };
    // 431 for size limits, 400 for malformed input, 413 for a body over its limit, 501 for codings
    // and methods the reader does not implement, 505 for versions it does not support.
    const Case cases[] = {
        {"endless request line", std::string(KLHttpLimits::requestLine + 10, 'A'), 431},
        {"endless header line", get + "X: " + std::string(KLHttpLimits::headerLine, 'v'), 431},
        {"too many fields", manyFields + "\r\n", 431},
        {"header block too large", hugeBlock + "\r\n", 431},
        {"endless empty lines",
         [] {
             // CR LF pairs until the text passes the block limit: empty lines before the start
             // line are skipped but still count against the block.
             std::string s;
             while (s.size() <= KLHttpLimits::headerBlock)
                 s += "\r\n";
             return s;
         }(),
         431},
        {"negative length", get + "Content-Length: -1\r\n\r\n", 400},
        {"signed length", get + "Content-Length: +5\r\n\r\nabcde", 400},
        {"length with trailing text", get + "Content-Length: 5abc\r\n\r\nabcde", 400},
        {"length list", get + "Content-Length: 1, 1\r\n\r\na", 400},
        {"empty length", get + "Content-Length:\r\n\r\n", 400},
        {"overflowing length", get + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
        {"differing lengths", get + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400},
        {"length over the body limit", get + "Content-Length: " + std::to_string(KLHttpLimits::body + 1) + "\r\n\r\n",
         413},
        {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         501},
        {"any transfer coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", 501},
        {"bare LF ends lines", "GET / HTTP/1.1\nHost: h\n\n", 400},
        {"bare LF inside the block", get + "Host: h\nX: y\r\n\r\n", 400},
        {"bare CR inside a line", get + "Host: h\rX: y\r\n\r\n", 400},
        {"blank before the colon", get + "Content-Length : 5\r\n\r\nabcde", 400},
        {"blank inside the name", get + "Con tent-Length: 5\r\n\r\nabcde", 400},
        {"folded continuation line", get + "X: a\r\n  b\r\n\r\n", 400},
        {"name with a non-token byte", get + "X(y): 1\r\n\r\n", 400},
        {"NUL inside a value", get + std::string("X: a\0b\r\n\r\n", 10), 400},
        {"unknown method HEAD", "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
        {"unknown method OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 501},
        {"unknown method PUT", "PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx", 501},
        {"methods are case-sensitive", "get / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
        {"mixed-case method", "GeT / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
        {"no version", "GET /a.txt\r\n\r\n", 400},
        {"no version after a blank", "GET /a.txt \r\nHost: h\r\n\r\n", 400},
        {"raw non-ASCII byte in the target", "GET /caf\xc3\xa9.html HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"blank inside the Host", "GET / HTTP/1.1\r\nHost: x y\r\n\r\n", 400},
        {"two hosts in one field", "GET / HTTP/1.1\r\nHost: a,b\r\n\r\n", 400},
        {"user in the Host", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", 400},
        {"two ports", "GET / HTTP/1.1\r\nHost: h:1:2\r\n\r\n", 400},
        {"letter in the port", "GET / HTTP/1.1\r\nHost: h:8x\r\n\r\n", 400},
        {"raw non-ASCII byte in the Host", "GET / HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n", 400},
        {"unclosed literal", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
        {"text after a literal", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
        {"path in the Host", "GET / HTTP/1.0\r\nHost: h/x\r\n\r\n", 400},
        {"one word", "GET\r\n\r\n", 400},
        {"no start line at all", "hello\r\n\r\n", 400},
        {"method without target", "GET \r\n\r\n", 400},
        {"not a protocol version", "GET / FTP/1.0\r\n\r\n", 400},
        {"absolute target", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"control byte in the target",
         "GET /a\x01"
         "b HTTP/1.1\r\nHost: h\r\n\r\n",
         400},
        {"DEL in the target", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"multipart without boundary", "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data\r\n\r\n", 400},
        {"unknown major version", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", 505},
        {"version 2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"version 1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", 505},
        {"malformed version", "GET / HTTP/1.1x\r\nHost: h\r\n\r\n", 400},
        {"version without minor", "GET / HTTP/1\r\nHost: h\r\n\r\n", 400},
        {"third word after the version", "GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n", 400},
        {"two blanks before the version", "GET /x  HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"blank before the method", " GET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"tab before the method", "\tGET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"field line without a colon", get + "Foo\r\n\r\n", 400},
        {"colon at the start of the name", get + ":Content-Length: 5\r\n\r\nabcde", 400},
        {"colons only", get + "::x: y\r\n\r\n", 400},
        {"length with a colon of its own", get + "Content-Length:: 5\r\n\r\nabcde", 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", 400},
        {"HTTP/1.1 with two Host fields", get + "Host: b\r\n\r\n", 400},
        {"HTTP/1.1 with two equal Host fields", get + "Host: h\r\n\r\n", 400},
        {"multipart with empty boundary",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=\"\"\r\n\r\n", 400},
    };
    // Every case must be refused, the same way in all three feeding ways, with exactly its answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse(c.input);
        EXPECT_EQ(o.result, KLParseResult::Reject);
        EXPECT_EQ(o.rejection, c.answer);
    }
}

TEST(KLMessageReader, ControlBytesAreRefusedAnywhereInALongValue)
{
    // A value is read eight bytes at a time: each byte is tried at every
    // place of three such words, and only the tab among the control bytes
    // passes. Bytes above DEL are no control bytes.
    const struct {
        char byte;
        bool accepted;
    } cases[] = {
        {'\0', false}, {'\x01', false}, {'\n', false}, {'\r', false},  {'\x1f', false}, {'\x7f', false},
        {'\t', true},  {' ', true},     {'~', true},   {'\x80', true}, {'\x9f', true},  {'\xff', true},
    };
    // The value is "v", 24 'a's and "v", 26 bytes; at + 1 puts the tried byte at places 1 to 24,
    // so a tab or blank never sits at an end where trimming would take it.
    for (const auto& c : cases) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string value = "v" + std::string(24, 'a') + "v";
            value[at + 1] = c.byte;
            SCOPED_TRACE(testing::Message()
                         << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte)) << " at " << at);
            // feedWhole alone: only the byte checks are under test here, not the ways of feeding.
            const Outcome o = feedWhole("GET / HTTP/1.1\r\nHost: h\r\nX: " + value + "\r\n\r\n");
            if (c.accepted) {
                EXPECT_EQ(o.result, KLParseResult::Complete);
                // An accepted byte stays in the value unchanged, at its place.
                EXPECT_EQ(o.fields.at("x"), Words{value});
            } else {
                EXPECT_EQ(o.result, KLParseResult::Reject);
                EXPECT_EQ(o.rejection, 400u);
            }
        }
    }
}

TEST(KLMessageReader, ByteChecksHoldAtEveryPlaceOfShortAndLongTexts)
{
    // Values and targets are checked eight bytes at a time, a short one in
    // one go and a long one's last word overlapping the word before: each
    // byte is tried at every place of texts from one byte to three words.
    const struct {
        char byte;
        bool inValue;  // accepted in a field value
        bool inTarget; // accepted in a request target
    } cases[] = {
        {'\0', false, false},  {'\x01', false, false}, {'\x1f', false, false}, {'\x7f', false, false},
        {'\x80', true, false}, {'\xff', true, false},  {'\t', true, false},    {'!', true, true},
        {'~', true, true},     {'%', true, true},
    };
    // Lengths 1 to 24 with every place tried give 300 texts per byte, each put in a value and,
    // except for a tab, in a target.
    for (const auto& c : cases) {
        for (std::size_t length = 1; length <= 24; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = c.byte;
                SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte))
                                                << " at " << at << " of " << length);
                const Outcome value = feedWhole("GET / HTTP/1.1\r\nHost: h\r\nX: " + text + "\r\n\r\n");
                // A tab at either end is trimmed away, not refused.
                std::string trimmed = text;
                while (!trimmed.empty() && trimmed.front() == '\t')
                    trimmed.erase(0, 1);
                while (!trimmed.empty() && trimmed.back() == '\t')
                    trimmed.pop_back();
                if (c.inValue) {
                    // ASSERT stops at the first wrongly refused text rather than reading fields of
                    // a refused message.
                    ASSERT_EQ(value.result, KLParseResult::Complete);
                    // A one-byte text holding a tab trims to nothing; the value is then not
                    // compared.
                    if (!trimmed.empty()) {
                        EXPECT_EQ(value.fields.at("x"), Words{trimmed});
                    }
                } else {
                    EXPECT_EQ(value.result, KLParseResult::Reject);
                    EXPECT_EQ(value.rejection, 400u);
                }
                // The tab would be dropped from the start line's words.
                if (c.byte == '\t')
                    continue;
                // The text holds no '?' or blank, so the whole target becomes path.
                const Outcome target = feedWhole("GET /" + text + " HTTP/1.1\r\nHost: h\r\n\r\n");
                if (c.inTarget) {
                    ASSERT_EQ(target.result, KLParseResult::Complete);
                    // '%' is accepted in the target and kept undecoded in the path.
                    EXPECT_EQ(target.path, "/" + text);
                } else {
                    EXPECT_EQ(target.result, KLParseResult::Reject);
                    EXPECT_EQ(target.rejection, 400u);
                }
            }
        }
    }
}

TEST(KLMessageReader, LineAndBlockLimitsHoldToTheByte)
{
    // Lines exactly at a limit are read; one byte more is refused, fed whole,
    // one byte per call and carried (parse checks they agree). The request
    // line's limit counts the line without its CR LF; the block's every byte.
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
    // Builds a request line of exactly size bytes before its CR LF: 5 of "GET /", 9 of " HTTP/1.1"
    // and the rest 'a's, so size 100 gives 86 'a's.
    const auto requestLineOf = [](std::size_t size) {
        const std::string head = "GET /";
        const std::string tail = " HTTP/1.1";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail + "\r\nHost: h\r\n\r\n";
    };
    // "X: " plus size - 3 value bytes is a header line of exactly size bytes, CR LF not counted.
    const auto headerLineOf = [&](std::size_t size) { return get + "X: " + std::string(size - 3, 'v') + "\r\n\r\n"; };
    // A block of exactly that many bytes, its final empty line included.
    const auto blockOf = [&](std::size_t size) {
        std::string block = get;
        while (block.size() + 4000 + 2 < size)
            block += "X: " + std::string(3995, 'v') + "\r\n";
        return block + "Y: " + std::string(size - block.size() - 7, 'v') + "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string input;
        KLParseResult result;
    };
    const Case cases[] = {
        {"request line at its limit", requestLineOf(KLHttpLimits::requestLine), KLParseResult::Complete},
        {"request line one over", requestLineOf(KLHttpLimits::requestLine + 1), KLParseResult::Reject},
        {"header line at its limit", headerLineOf(KLHttpLimits::headerLine), KLParseResult::Complete},
        {"header line one over", headerLineOf(KLHttpLimits::headerLine + 1), KLParseResult::Reject},
        {"block at its limit", blockOf(KLHttpLimits::headerBlock), KLParseResult::Complete},
        {"block one over", blockOf(KLHttpLimits::headerBlock + 1), KLParseResult::Reject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse(c.input);
        EXPECT_EQ(o.result, c.result);
        // Only refused cases carry an answer, 431; completed ones keep 0.
        EXPECT_EQ(o.rejection, c.result == KLParseResult::Reject ? KLStatusHeaderFieldsTooLarge : 0u);
    }
}

TEST(KLMessageReader, ContinueIsAskedForOnceWhenTheBodyIsStillToCome)
{
    struct Case {
        const char* name;
        std::string head;
        std::string body; // arrives with the head
        bool asked;
    };
    // Content-Length 3 promises a body; each case adds or leaves out the expectation and the body.
    const std::string post = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n";
    const Case cases[] = {
        {"expect with the body to come", post + "Expect: 100-Continue\r\n\r\n", "", true},
        {"the body came along", post + "Expect: 100-continue\r\n\r\n", "abc", false},
        {"no expectation", post + "\r\n", "", false},
        {"no body", "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n", "", false},
        {"HTTP/1.0", "POST / HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = newRequest();
        // Head and, where given, body arrive in one write.
        message->content.bodyBuffer().write(c.head + c.body);
        const KLParseResult first = message->reader.readHeaderBlock({});
        // Of these cases only the first asks: HTTP/1.1, a body promised and none of it here yet,
        // and 100-continue expected.
        EXPECT_EQ(message->reader.takeContinueRequest(), c.asked);
        // takeContinueRequest clears what it returns, so a second call gives false.
        EXPECT_FALSE(message->reader.takeContinueRequest()) << "asked once only";
        // Only the case still waiting gets its body here; the read then completes and no second
        // ask appears.
        if (first == KLParseResult::More) {
            message->content.bodyBuffer().write("abc");
            EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Complete);
            EXPECT_FALSE(message->reader.takeContinueRequest());
        }
    }
}

TEST(KLMessageReader, OverlongLineIsRejectedBeforeItsEndArrives)
{
    auto message = newRequest();
    std::size_t fed = 0;
    KLParseResult result = KLParseResult::More;
    // Feeds 256 'A's per call with no line end ever, stopping at a refusal or after 1 MiB.
    while (result == KLParseResult::More && fed < 1024 * 1024) {
        message->content.bodyBuffer().write(std::string(256, 'A'));
        fed += 256;
        result = message->reader.readHeaderBlock({});
    }
    EXPECT_EQ(result, KLParseResult::Reject);
    // The refusal must come within one chunk of the request line limit, so the reader judges a
    // line before its end is seen.
    EXPECT_LE(fed, KLHttpLimits::requestLine + 256);
}

TEST(KLMessageReader, RejectedMessageTakesNoFurtherInput)
{
    auto message = newRequest();
    // HEAD is refused at the start line with 501.
    message->content.bodyBuffer().write("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Reject);
    EXPECT_EQ(message->reader.rejectionStatus(), KLStatusNotImplemented);
    // A sound request written after the refusal is not read: the result stays Reject and no field
    // is stored.
    message->content.bodyBuffer().write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Reject);
    EXPECT_TRUE(message->content.fieldList().empty());
}

TEST(KLMessageReader, FailedCheckClosesWithoutAnswerAndRunsOnceAtTheBlankLine)
{
    int calls = 0;
    auto message = newRequest();
    message->content.bodyBuffer().write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // The check is called once the head is complete, so it sees the Host field; returning false
    // refuses the message.
    EXPECT_EQ(message->reader.readHeaderBlock([&] {
        ++calls;
        EXPECT_EQ(message->content.field("host"), "h");
        return false;
    }),
              KLParseResult::Reject);
    // Exactly once for the whole head.
    EXPECT_EQ(calls, 1);
    // No answer status: this refusal closes without an answer.
    EXPECT_EQ(message->reader.rejectionStatus(), 0u);
}

TEST(KLMessageReader, PipelinedMessagesAreEachDeliveredWhole)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> paths;
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {"two GETs", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", {"/a", "/b"}, {"", ""}},
        {"POST with body then GET",
         "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyzGET /g HTTP/1.1\r\nHost: h\r\n\r\n",
         {"/p", "/g"},
         {"xyz", ""}},
        {"blank line between messages",
         "GET /a HTTP/1.1\r\nHost: h\r\n\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n",
         {"/a", "/b"},
         {"", ""}},
        {"three in a row, the last two carried on in the first one's buffer",
         "GET /a HTTP/1.1\r\nHost: h\r\n\r\nPOST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
         "GET /c HTTP/1.1\r\nHost: h\r\n\r\n",
         {"/a", "/p", "/c"},
         {"", "xyz", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's loop: carry what follows a complete message into the
        // next one until nothing complete is left.
        std::vector<std::string> paths;
        std::vector<std::string> bodies;
        auto message = newRequest();
        message->content.bodyBuffer().write(c.input);
        // Each round reads one message from what the last left over, until no byte is unread.
        while (message->content.bodyBuffer().unreadSize() > 0) {
            ASSERT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Complete);
            paths.push_back(message->content.path);
            std::string body;
            // The body is copied without consuming it, so checkBodyLength below still sees all of
            // it.
            message->content.bodyBuffer().appendUnread(body, 0, UINT64_MAX);
            bodies.push_back(body);
            // After a complete message the unread body equals its length; more would be Reject.
            EXPECT_EQ(message->reader.checkBodyLength(), KLParseResult::Complete);
            // The leftover buffer moves into the next message, and reading resumes behind the last
            // one's body.
            message = nextRequest(*message);
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(bodies, c.bodies);
    }
}

TEST(KLMessageReader, ADroppedOrSpooledBodyLeavesTheInputAsItArrivesAndTheNextMessageBehindIt)
{
    enum class Keep { Drop, Spool };
    const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 11\r\n\r\n";
    const std::string body = "a=1&b=2&c=3";
    const std::string next = "GET /g HTTP/1.1\r\nHost: h\r\n\r\n";
    for (Keep keep : {Keep::Drop, Keep::Spool}) {
        // Chunks of 1 and 4 bytes split head, body and next request in many places; 1,000 exceeds
        // the input and writes it all at once.
        for (std::size_t chunk : {std::size_t(1), std::size_t(4), std::size_t(1000)}) {
            SCOPED_TRACE((keep == Keep::Drop ? "dropped, chunk " : "spooled, chunk ") + std::to_string(chunk));
            auto message = newRequest();
            // -1 until spooling gives a file descriptor.
            int spool = -1;
            // The check runs once the head is complete, before any body byte is read, and chooses
            // there to drop or to spool the body.
            const auto check = [&] {
                if (keep == Keep::Drop) {
                    message->reader.dropBody();
                } else {
                    message->reader.spoolBody(klplatform::openAnonymousFile(), {}, {});
                    spool = message->reader.spooledBodyFile();
                }
                return true;
            };
            const std::string input = head + body + next;
            KLParseResult result = KLParseResult::More;
            std::size_t most = 0;
            // Writing stops once the message completes, so later chunks are never given to it.
            for (std::size_t at = 0; at < input.size() && result == KLParseResult::More; at += chunk) {
                message->content.bodyBuffer().write(input.substr(at, chunk));
                result = message->reader.readHeaderBlock(check);
                // Nothing of the body stays in memory (one byte of the head
                // may wait for its successor).
                if (message->reader.bodyUnderway())
                    most = std::max<std::size_t>(most, message->content.bodyBuffer().unreadSize());
            }
            ASSERT_EQ(result, KLParseResult::Complete);
            // With the body dropped or spooled, no body byte ever waited in memory.
            EXPECT_EQ(most, 0u);
            EXPECT_EQ(message->content.bodyBuffer().unreadSize(), 0u);
            // The rest of the input, read in the same chunks, is the next
            // message's.
            auto following = nextRequest(*message);
            std::string rest;
            following->content.bodyBuffer().appendUnread(rest, 0, UINT64_MAX);
            // Bytes written before completion: head and body rounded up to whole chunks. The head
            // is 98 bytes and the body 11, so chunks of 4 have written 112, 3 of them the next
            // request's; chunks of 1 give 109, and 1,000 is capped at the input's size below.
            const std::size_t consumed = ((head.size() + body.size() + chunk - 1) / chunk) * chunk;
            // What was carried plus what is still unwritten must be exactly the next request.
            EXPECT_EQ(rest + input.substr(std::min(consumed, input.size())), next);
            // The carried bytes are read first, then the rest is fed in the same chunks.
            result = following->reader.readHeaderBlock({});
            for (std::size_t at = consumed; at < input.size(); at += chunk) {
                following->content.bodyBuffer().write(input.substr(at, chunk));
                result = following->reader.readHeaderBlock({});
            }
            EXPECT_EQ(result, KLParseResult::Complete);
            EXPECT_EQ(following->content.path, "/g");
            if (keep == Keep::Spool) {
                ASSERT_GE(spool, 0);
                char bytes[64] = {};
                // The spool file holds the 11 body bytes at offset 0; the 64-byte buffer asks for
                // more and gets only those.
                EXPECT_EQ(klplatform::readFileAt(spool, bytes, sizeof bytes, 0), static_cast<long>(body.size()));
                EXPECT_EQ(std::string(bytes, body.size()), body);
            } else {
                // A dropped body leaves no spool file.
                EXPECT_EQ(message->reader.spooledBodyFile(), -1);
            }
            // The form fields of a dropped body still count.
            EXPECT_FALSE(message->reader.tooManyFormFields());
        }
    }
}

TEST(KLMessageReader, ADroppedBodyWithTooManyFormFieldsIsStillRefused)
{
    // "f=0" followed by formBlocks more fields gives formBlocks + 1; the second body cuts the last
    // one off, leaving exactly formBlocks.
    std::string fields = "f=0";
    for (int i = 1; i <= static_cast<int>(KLHttpLimits::formBlocks); ++i)
        fields += "&f=" + std::to_string(i);
    for (const std::string& body : {fields, fields.substr(0, fields.rfind('&'))}) {
        auto message = newRequest();
        message->content.bodyBuffer().write(
            "POST /p HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        // Dropping at the check keeps the body out of memory, but its fields are still counted as
        // the bytes pass.
        ASSERT_EQ(message->reader.readHeaderBlock([&] {
            message->reader.dropBody();
            return true;
        }),
                  KLParseResult::Complete);
        // Only the body over the limit counts as too many.
        EXPECT_EQ(message->reader.tooManyFormFields(), body == fields) << body.size();
    }
}

TEST(KLMessageReader, CheckBodyLengthComparesUnreadBytesWithTheLength)
{
    auto message = newRequest();
    message->content.bodyBuffer().write("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\na");
    // One of two body bytes has arrived, so the head read asks for more.
    ASSERT_EQ(message->reader.readHeaderBlock({}), KLParseResult::More);
    EXPECT_EQ(message->reader.contentLength(), 2u);
    EXPECT_EQ(message->reader.checkBodyLength(), KLParseResult::More);
    message->content.bodyBuffer().write("b");
    // checkBodyLength only compares unread bytes with the length; no new read is needed after
    // writing "b".
    EXPECT_EQ(message->reader.checkBodyLength(), KLParseResult::Complete);
    message->content.bodyBuffer().write("c");
    // A third byte makes the body longer than its length, which is refused.
    EXPECT_EQ(message->reader.checkBodyLength(), KLParseResult::Reject);
}

// --- form fields ---

namespace {

// The head must end in CR LF without its empty line; Content-Length is added from the body's size,
// 0 for an empty body.
std::unique_ptr<Reading> completeRequest(const std::string& head, const std::string& body)
{
    auto message = newRequest();
    message->content.bodyBuffer().write(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Complete);
    return message;
}

// formField leaves the value alone when no field has the name, so "<absent>" tells a missing field
// from an empty one.
std::string field(const Reading& message, const std::string& name)
{
    std::string value = "<absent>";
    message.content.formField(name, value);
    return value;
}

} // namespace

TEST(KLMessageReader, QueryKeepsPlusWhileFormBodyMakesItABlank)
{
    // In a query '+' stays '+', while %20 becomes a blank and %2B a '+'.
    auto query = completeRequest("GET /?a=x%20y+z&p=1%2B1 HTTP/1.1\r\nHost: h\r\n", "");
    EXPECT_EQ(field(*query, "a"), "x y+z");
    EXPECT_EQ(field(*query, "p"), "1+1");

    auto body = completeRequest("POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                                "a=x%20y+z&b&p=1%2B1&e=");
    // Body fields exist only after parseBody; here '+' becomes a blank, "b" without '=' gives no
    // field and "e=" gives an empty one.
    ASSERT_EQ(body->reader.parseBody(), KLParseResult::Complete);
    EXPECT_EQ(field(*body, "a"), "x y z");
    EXPECT_EQ(field(*body, "b"), "<absent>");
    EXPECT_EQ(field(*body, "p"), "1+1");
    EXPECT_EQ(field(*body, "e"), "");
}

TEST(KLMessageReader, ParseBodyReadsTheBodyWithoutConsumingItAndOnlyOnce)
{
    const std::string form = "a=1&b=2";
    auto message = completeRequest(
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n", form);
    // The second call finds the body parsed and adds nothing: two blocks, not four. A charset
    // parameter does not stop the type counting as a form.
    ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
    ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
    EXPECT_EQ(message->content.formBlocks().size(), 2u);
    std::string body;
    // The body is still unread in full, so parseBody reads without consuming.
    message->content.bodyBuffer().appendUnread(body, 0, UINT64_MAX);
    EXPECT_EQ(body, form);
}

TEST(KLMessageReader, BodyFieldsReplaceQueryFieldsOfTheSameName)
{
    auto message = newRequest();
    // A POST keeps no query, so the query part comes from a GET with a body.
    message->content.bodyBuffer().write(
        "GET /?a=query&q=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 6\r\n\r\na=body");
    ASSERT_EQ(message->reader.readHeaderBlock({}), KLParseResult::Complete);
    // Query fields are there as soon as the head is read.
    EXPECT_EQ(field(*message, "a"), "query");
    ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
    // The body's "a" replaces the query's; "q", which the body lacks, stays.
    EXPECT_EQ(field(*message, "a"), "body");
    EXPECT_EQ(field(*message, "q"), "1");
}

TEST(KLMessageReader, OtherContentTypesGiveNoFormFields)
{
    // A body of another type is not parsed, though it reads like a form.
    auto message = completeRequest("POST / HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n", "a=1");
    EXPECT_EQ(message->reader.parseBody(), KLParseResult::Complete);
    EXPECT_TRUE(message->content.formBlocks().empty());
}

TEST(KLMessageReader, FieldsAndFormsAreMadeOnlyForAMessageThatHasThem)
{
    // Most messages have no form fields, and one waiting for its first byte
    // has no header fields either: neither costs anything until it is used.
    EXPECT_EQ(newRequest()->content.fields, nullptr);
    EXPECT_EQ(newRequest()->content.forms, nullptr);

    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string head, body;
        bool forms;
    } cases[] = {
        {"no query, no body", "GET / HTTP/1.1\r\nHost: h\r\n", "", false},
        {"a body of another type", "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n", "a=1", false},
        {"an empty form body", "POST / HTTP/1.1\r\nHost: h\r\n" + form, "", false},
        {"a query without a field", "GET /?a&b HTTP/1.1\r\nHost: h\r\n", "", false},
        {"a query", "GET /?a=1 HTTP/1.1\r\nHost: h\r\n", "", true},
        {"a form body", "POST / HTTP/1.1\r\nHost: h\r\n" + form, "a=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = completeRequest(c.head, c.body);
        ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
        // Every completed case has fields, if only Host.
        EXPECT_NE(message->content.fields, nullptr);
        // forms is made only when some field with '=' exists; "?a&b" and an empty form body make
        // none.
        EXPECT_EQ(message->content.forms != nullptr, c.forms);
        EXPECT_EQ(message->content.formBlocks().size(), c.forms ? 1u : 0u);
    }
}

TEST(KLMessageReader, FormBlocksAreLimitedPerMessage)
{
    std::string atLimit;
    // Names cycle f0 to f6 and '&' follows every piece; the empty piece after the last makes no
    // block, so exactly formBlocks blocks result.
    for (std::size_t i = 0; i < KLHttpLimits::formBlocks; ++i)
        atLimit += "f" + std::to_string(i % 7) + "=" + std::to_string(i) + "&";
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n";

    auto ok = completeRequest(head, atLimit);
    EXPECT_EQ(ok->reader.parseBody(), KLParseResult::Complete);
    EXPECT_EQ(ok->content.formBlocks().size(), KLHttpLimits::formBlocks);
    // The map points into the blocks; the last of each name wins.
    std::size_t lastF6 = 0;
    // The last i below the limit with i % 7 == 6: with a limit of 20 that is 13.
    for (std::size_t i = 0; i < KLHttpLimits::formBlocks; ++i)
        if (i % 7 == 6)
            lastF6 = i;
    EXPECT_EQ(field(*ok, "f6"), std::to_string(lastF6));

    // One block over the limit refuses the whole body with 400.
    auto over = completeRequest(head, atLimit + "x=1");
    EXPECT_EQ(over->reader.parseBody(), KLParseResult::Reject);
    EXPECT_EQ(over->reader.rejectionStatus(), KLStatusBadRequest);
    // Parsing stops at the limit rather than keeping the extra block.
    EXPECT_LE(over->content.formBlocks().size(), KLHttpLimits::formBlocks);
}

TEST(KLMessageReader, TooManyFormFieldsCountsWhatParseBodyWouldMake)
{
    // n copies of piece joined by '&': fields(3, "a=1") is "a=1&a=1&a=1".
    auto fields = [](std::size_t n, const std::string& piece) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += (i == 0 ? "" : "&") + piece;
        return text;
    };
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::size_t limit = KLHttpLimits::formBlocks;
    struct Case {
        std::string what, head, body;
        bool tooMany;
    } cases[] = {
        {"at the limit", "POST / HTTP/1.1\r\nHost: h\r\n" + form, fields(limit, "a=%41"), false},
        {"one more", "POST / HTTP/1.1\r\nHost: h\r\n" + form, fields(limit + 1, "a=%41"), true},
        {"empty names and values count", "POST / HTTP/1.1\r\nHost: h\r\n" + form, fields(limit + 1, "="), true},
        {"pieces without = do not", "POST / HTTP/1.1\r\nHost: h\r\n" + form, fields(limit, "a=1") + "&b&&c", false},
        {"with a charset",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
         fields(limit + 1, "a=1"), true},
        {"another type", "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n", fields(limit + 1, "a=1"), false},
        {"no type", "POST / HTTP/1.1\r\nHost: h\r\n", fields(limit + 1, "a=1"), false},
        {"query and body together", "GET /?" + fields(600, "q=1") + " HTTP/1.1\r\nHost: h\r\n" + form,
         fields(401, "a=1"), true},
        {"query and body at the limit", "GET /?" + fields(600, "q=1") + " HTTP/1.1\r\nHost: h\r\n" + form,
         fields(400, "a=1"), false},
    };
    // The last two cases count query and body together and hold only with a limit of 1,000: 600 +
    // 400 is at it, 600 + 401 one over. A piece counts if it has '=', even "=" alone; pieces
    // without one count nothing, and neither does a body of another type or none.
    for (const Case& c : cases) {
        auto message = completeRequest(c.head, c.body);
        EXPECT_EQ(message->reader.tooManyFormFields(), c.tooMany) << c.what;
        // Counting decodes nothing: the body's fields are still unparsed.
        EXPECT_EQ(message->content.formBlocks().size(), c.head.starts_with("GET") ? 600u : 0u) << c.what;
        // parseBody refuses exactly where the count said too many.
        EXPECT_EQ(message->reader.parseBody(), c.tooMany ? KLParseResult::Reject : KLParseResult::Complete) << c.what;
    }
}

namespace {

const std::string multipartHead(const std::string& boundaryParameter)
{
    // The boundary parameter goes in as the caller writes it, so its spelling and quoting can
    // vary.
    return "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; " + boundaryParameter + "\r\n";
}

} // namespace

TEST(KLMessageReader, MultipartPartsBecomeNamedBlocks)
{
    const std::string body = "preamble\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"f\"; filename=\"t.txt\"\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "line 1\r\nline 2\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"g\"\r\n"
                             "\r\n"
                             "\r\n"
                             "--XyZ\r\n"
                             "Content-Type: text/html\r\n"
                             "\r\n"
                             "nameless\r\n"
                             "--XyZ--\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"epilogue\"\r\n\r\nx\r\n--XyZ\r\n";
    // The parameter's name matches without case, and a quoted boundary means the same as a bare
    // one.
    for (const std::string parameter : {"boundary=XyZ", "BOUNDARY=\"XyZ\""}) {
        SCOPED_TRACE(parameter);
        auto message = completeRequest(multipartHead(parameter), body);
        ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
        // Three parts lie between the preamble and the closing delimiter, the nameless one
        // included.
        ASSERT_EQ(message->content.formBlocks().size(), 3u);
        const KLHTTPMessageBlock& file = message->content.formBlocks()[0];
        EXPECT_EQ(file.name(), "f");
        EXPECT_EQ(file.attributes.at("mimetype"), "text/plain");
        // The CR LF before the next delimiter belongs to the delimiter, not to the part's text.
        EXPECT_EQ(file.bodyText(), "line 1\r\nline 2");
        // Part fields are kept by lower-cased name; find gives null for a missing one.
        const std::string* disposition = file.fields.find("content-disposition");
        ASSERT_NE(disposition, nullptr);
        EXPECT_EQ(*disposition, "form-data; name=\"f\"; filename=\"t.txt\"");
        EXPECT_EQ(field(*message, "g"), "");
        // The empty part has no body buffer, yet formField still gives "" for it.
        EXPECT_EQ(message->content.formBlocks()[1].body, nullptr);
        EXPECT_EQ(message->content.formBlocks()[2].attributes.at("mimetype"), "text/html");
        EXPECT_EQ(formsOf(*message).size(), 2u) << "a part without a name is not entered";
        EXPECT_EQ(field(*message, "epilogue"), "<absent>") << "nothing after the closing delimiter is read";
    }
}

TEST(KLMessageReader, MalformedMultipartStaysWithinItsParts)
{
    struct Case {
        const char* name;
        std::string body;
        std::map<std::string, std::string> fields;
    };
    const Case cases[] = {
        {"part without its blank line",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n--b\r\n"
         "Content-Disposition: form-data; name=\"c\"\r\n\r\nC\r\n--b--",
         {{"a", ""}, {"c", "C"}}},
        {"final delimiter without its dashes",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nA\r\n--b\r\n"
         "Content-Disposition: form-data; name=\"z\"\r\n\r\nZ",
         {{"a", "A"}}},
        {"name quote never closed",
         "--b\r\nContent-Disposition: form-data; name=\"abc\r\n\r\nA\r\n--b--",
         {{"abc", "A"}}},
        {"unquoted name", "--b\r\nContent-Disposition: form-data; name=n\r\n\r\nN\r\n--b--", {{"n", "N"}}},
        {"delimiters back to back", "--b--b--b\r\n\r\n--b--", {}},
        {"body without CR LF before the delimiter",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nA--b--",
         {{"a", "A"}}},
        {"line without colon",
         "--b\r\nbogus\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nA\r\n--b--",
         {{"a", "A"}}},
        {"no delimiter at all", "just text", {}},
    };
    // Parsing completes for every case; the map lists which parts still give fields, e.g. a part
    // lacking its blank line gives an empty value, and one never followed by a delimiter, as z,
    // gives none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = completeRequest(multipartHead("boundary=b"), c.body);
        ASSERT_EQ(message->reader.parseBody(), KLParseResult::Complete);
        EXPECT_EQ(formsOf(*message), c.fields);
    }
}

TEST(KLMessageReader, MultipartPartWithEndlessHeaderLinesIsRejected)
{
    // headerFields + 1 lines of "x" without a colon, all in one part.
    std::string lines;
    for (std::size_t i = 0; i <= KLHttpLimits::headerFields; ++i)
        lines += "x\r\n";
    auto message = completeRequest(multipartHead("boundary=b"), "--b\r\n" + lines + "\r\nA\r\n--b--");
    // The reader's complaints go to stderr; capturing them lets the test count them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(message->reader.parseBody(), KLParseResult::Reject);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message->reader.rejectionStatus(), KLStatusBadRequest);
    // The printed lines stay within headerFields though the part has one line more: the reader
    // stops before printing for every line.
    EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), static_cast<long>(KLHttpLimits::headerFields));
}
