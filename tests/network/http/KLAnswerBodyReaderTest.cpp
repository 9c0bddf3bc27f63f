// How the client side frames the body of an answer: the framing its head
// calls for, and the body read from input that arrives whole or one byte at a
// time, with what follows the answer left unread.
#include "network/http/KLAnswerBodyReader.h"

#include "core/KLStringBuf.h"
#include "network/http/KLHttpLimits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Framing = KLAnswerBodyReader::Framing;
using Result = KLAnswerBodyReader::Result;

// A head's fields by name, as a case table writes them.
using FieldTable = std::map<std::string, std::vector<std::string>>;

// Names only the chunked coding; both the framing table and the body table use it.
const FieldTable chunked{{"transfer-encoding", {"chunked"}}};

// Adds each value as its own field, so a name listed with two values (the "chunks twice" case)
// becomes two fields. The map visits names in sorted order, so fields of different names are added
// alphabetically, not in table order.
KLHeaderFields headerFieldsOf(const FieldTable& table)
{
    KLHeaderFields fields;
    for (const auto& [name, values] : table)
        for (const auto& value : values)
            fields.add(name, value);
    return fields;
}

// Gives the buffer's unread text as a string, so the checks can compare what the reader wrote to
// the body and what it left in the input.
std::string unread(const KLStringBuf& buffer)
{
    std::string text;
    buffer.appendUnread(text, 0, UINT64_MAX);
    return text;
}

// Each reader gets status, fields and length separately and makes one read on empty input that has
// not ended. A bad head shows as Failed on that call, before any body byte exists.
TEST(KLAnswerBodyReader, TheHeadDecidesTheFraming)
{
    struct Case {
        const char* name;
        std::string status;
        FieldTable fields;
        // Given apart from the fields: "chunks and a length" passes 9, yet expects Chunked framing
        // and a connection that ends.
        std::uint64_t length;
        Framing framing;
        bool endsConnection;
        bool failed;
    };
    const Case cases[] = {
        {"a length", "200", {{"content-length", {"5"}}}, 5, Framing::Length, false, false},
        {"chunks", "200", chunked, 0, Framing::Chunked, false, false},
        {"chunks named in capitals", "200", {{"transfer-encoding", {"Chunked"}}}, 0, Framing::Chunked, false, false},
        {"chunks and a length: chunks, and the connection ends",
         "200",
         {{"transfer-encoding", {"chunked"}}, {"content-length", {"9"}}},
         9,
         Framing::Chunked,
         true,
         false},
        {"neither: until the connection ends", "200", {}, 0, Framing::UntilEnd, true, false},
        {"a length of 0", "404", {{"content-length", {"0"}}}, 0, Framing::Length, false, false},
        {"204 never has a body", "204", {{"content-length", {"5"}}}, 5, Framing::NoBody, false, false},
        {"304 never has a body", "304", {}, 0, Framing::NoBody, false, false},
        {"an interim answer has none", "100", {}, 0, Framing::NoBody, false, false},
        {"another coding before chunks",
         "200",
         {{"transfer-encoding", {"gzip, chunked"}}},
         0,
         Framing::NoBody,
         false,
         true},
        {"chunks twice", "200", {{"transfer-encoding", {"chunked", "chunked"}}}, 0, Framing::NoBody, false, true},
        {"chunks not last", "200", {{"transfer-encoding", {"chunked, gzip"}}}, 0, Framing::NoBody, false, true},
        {"a status of four digits", "2000", {}, 0, Framing::NoBody, false, true},
        {"a status that is no number", "OK", {}, 0, Framing::NoBody, false, true},
        {"a status below 100", "099", {}, 0, Framing::NoBody, false, true},
        {"no status", "", {}, 0, Framing::NoBody, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KLAnswerBodyReader reader(c.status, headerFieldsOf(c.fields), c.length);
        KLStringBuf in;
        KLStringBuf body;
        const Result result = reader.read(in, body, false);
        EXPECT_EQ(result == Result::Failed, c.failed) << reader.failure();
        // The framing of a failed head is never checked, though the table fills it with NoBody.
        if (c.failed)
            continue;
        EXPECT_EQ(reader.framing(), c.framing);
        EXPECT_EQ(reader.endsConnection(), c.endsConnection);
        // Only status "100" is expected to be interim in this table.
        EXPECT_EQ(reader.isInterim(), c.status == "100");
    }
}

TEST(KLAnswerBodyReader, BodiesAreReadAsTheirFramingSays)
{
    struct Case {
        const char* name;
        FieldTable fields;
        std::uint64_t length;
        std::string input;
        // The input ends with what is given.
        bool ended;
        Result result;
        std::string body;
        std::string rest;
    };
    // Ten bytes past KLHttpLimits::headerLine, so "5;" followed by this is a size line too long,
    // with no line end.
    const std::string bigChunk = std::string(KLHttpLimits::headerLine + 10, 'x');
    // A failing case still expects what was written to the body before the failure: "data longer
    // than its size" keeps "abc" and fails on the 'd'.
    const Case cases[] = {
        {"a length, the next answer behind it",
         {{"content-length", {"5"}}},
         5,
         "hello world",
         false,
         Result::Complete,
         "hello",
         " world"},
        {"a length not reached yet", {{"content-length", {"5"}}}, 5, "hel", false, Result::More, "hel", ""},
        {"a length the connection cut short",
         {{"content-length", {"100"}}},
         100,
         "1234567",
         true,
         Result::Failed,
         "1234567",
         ""},
        {"until the end, not there yet", {}, 0, "so far", false, Result::More, "so far", ""},
        {"until the end", {}, 0, "all of it", true, Result::Complete, "all of it", ""},
        {"chunks with an extension and a trailer", chunked, 0,
         "5;name=value\r\nhello\r\n7 ; x\r\n, world\r\n0\r\nX-Trailer: t\r\nX-More: u\r\n\r\nNEXT", false,
         Result::Complete, "hello, world", "NEXT"},
        {"hexadecimal sizes with leading zeros", chunked, 0, "0A\r\n0123456789\r\n000\r\n\r\n", false, Result::Complete,
         "0123456789", ""},
        {"an empty body", chunked, 0, "0\r\n\r\n", true, Result::Complete, "", ""},
        {"chunks still to come", chunked, 0, "5\r\nhello\r\n", false, Result::More, "hello", ""},
        {"chunks the connection cut short", chunked, 0, "5\r\nhel", true, Result::Failed, "hel", ""},
        {"a trailer the connection cut short", chunked, 0, "0\r\nX: 1\r\n", true, Result::Failed, "", ""},
        {"a size that is no number", chunked, 0, "zz\r\nhello\r\n", false, Result::Failed, "", ""},
        {"a size with something after it", chunked, 0, "5 5\r\nhello\r\n", false, Result::Failed, "", ""},
        {"data longer than its size", chunked, 0, "3\r\nabcd\r\n0\r\n\r\n", false, Result::Failed, "abc", ""},
        {"a size line ended by LF alone", chunked, 0, "3\nabc\r\n0\r\n\r\n", false, Result::Failed, "", ""},
        {"a trailer line without a colon", chunked, 0, "0\r\nnonsense\r\n\r\n", false, Result::Failed, "", ""},
        {"a size past the body limit", chunked, 0, "ffffffffffffffffffff\r\n", false, Result::Failed, "", ""},
        {"a size line without end", chunked, 0, "5;" + bigChunk, false, Result::Failed, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time: where the input is cut changes
        // nothing.
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(byByte ? "one byte at a time" : "whole");
            // The status is always "200" here, so only the fields and the length decide the
            // framing.
            KLAnswerBodyReader reader("200", headerFieldsOf(c.fields), c.length);
            KLStringBuf in;
            KLStringBuf body;
            // Starts at More so that the first byte is read.
            Result result = Result::More;
            if (byByte) {
                for (std::size_t i = 0; i < c.input.size(); ++i) {
                    in.write(c.input.substr(i, 1));
                    // Once read returns anything but More, later bytes are still written but never
                    // read. For example, "NEXT" in the trailer case stays in the input, just as it
                    // does when the input is whole. The ended flag goes only with the last byte.
                    if (result == Result::More)
                        result = reader.read(in, body, c.ended && i + 1 == c.input.size());
                }
            } else {
                in.write(c.input);
                result = reader.read(in, body, c.ended);
            }
            EXPECT_EQ(result, c.result) << reader.failure();
            EXPECT_EQ(unread(body), c.body);
            // What is left in the input is compared only for Complete results.
            if (c.result == Result::Complete) {
                EXPECT_EQ(unread(in), c.rest);
            }
            if (c.result == Result::Failed) {
                // A Failed result must also give a reason.
                EXPECT_FALSE(reader.failure().empty());
            }
        }
    }
}

TEST(KLAnswerBodyReader, AFinishedReaderKeepsItsResult)
{
    KLAnswerBodyReader reader("200", headerFieldsOf(chunked), 0);
    KLStringBuf in;
    KLStringBuf body;
    in.write("2\r\nok\r\n0\r\n\r\n");
    ASSERT_EQ(reader.read(in, body, false), Result::Complete);
    // After Complete, a further chunk and the end of input change nothing: the result stays
    // Complete and the body stays "ok".
    in.write("5\r\nagain\r\n");
    EXPECT_EQ(reader.read(in, body, true), Result::Complete);
    EXPECT_EQ(unread(body), "ok");

    KLAnswerBodyReader broken("200", headerFieldsOf(chunked), 0);
    // Only the input is emptied; the body still holds "ok" but is not checked again.
    in.reset();
    in.write("x\r\n");
    ASSERT_EQ(broken.read(in, body, false), Result::Failed);
    // A valid last chunk after the bad size "x" does not bring back a reader that has failed.
    in.write("0\r\n\r\n");
    EXPECT_EQ(broken.read(in, body, false), Result::Failed);
}

} // namespace
