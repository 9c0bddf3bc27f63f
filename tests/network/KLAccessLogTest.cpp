// The access-log line: exact format, and peer bytes that cannot break it.
#include "network/KLAccessLog.h"

#include "core/KLConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The first expectation fixes the layout: address, "-", scheme, "-", the time in brackets, the
// quoted request line, "-->", status and byte count, then the quoted referer and user agent. A
// referer or user agent left unset is printed as "-".
TEST(KLAccessLog, LineHasTheFixedPiecesInOrder)
{
    KLAccessLogEntry entry;
    entry.remoteAddress = "127.0.0.1";
    entry.scheme = "http";
    entry.requestTime = "Mon Dec 14 06:19:27 2026";
    entry.requestLine = "GET /";
    entry.status = 404;
    entry.bytes = 63;
    EXPECT_EQ(accessLogLine(entry), "127.0.0.1 - http - [Mon Dec 14 06:19:27 2026] \"GET /\" --> 404 63 \"-\" \"-\"");

    // Clearing the address and the scheme makes each print as "none". Setting the referer and user
    // agent puts their text between the last two pairs of quotes.
    entry.remoteAddress = {};
    entry.scheme = {};
    entry.referer = "http://a/b";
    entry.userAgent = "curl/8.0";
    EXPECT_EQ(accessLogLine(entry),
              "none - none - [Mon Dec 14 06:19:27 2026] \"GET /\" --> 404 63 \"http://a/b\" \"curl/8.0\"");
}

// With splitRequestLine set, requestLine holds only the method and requestTarget the target, and
// the line must equal one built from the two joined by a space. The cases include an empty half,
// quotes and a newline, so both forms must escape alike.
TEST(KLAccessLog, RequestLineGivenAsMethodAndTargetIsWrittenAsOne)
{
    struct Case {
        std::string_view method, target;
    } cases[] = {{"GET", "/a?x=1"}, {"GET", ""}, {"", "/t"}, {"G\"T", "/x\n\"y"}, {"-", "-"}};
    for (const Case& c : cases) {
        KLAccessLogEntry joined;
        const std::string line = std::string(c.method) + ' ' + std::string(c.target);
        joined.requestLine = line;
        joined.status = 200;
        // The split entry starts as a copy of the joined one, so only the request fields differ
        // between the two lines compared.
        KLAccessLogEntry split = joined;
        split.requestLine = c.method;
        split.requestTarget = c.target;
        split.splitRequestLine = true;
        // The "kept " prefix checks that appendAccessLogLine adds after the existing text instead
        // of replacing it.
        std::string appended = "kept ";
        appendAccessLogLine(appended, split);
        EXPECT_EQ(appended, "kept " + accessLogLine(joined)) << line;
    }
}

// Each '"' escapes to the four bytes \x22, so 37 quotes become 148 bytes in each of the four peer
// fields. UINT64_MAX prints as 20 digits, 18446744073709551615, in both the status and the byte
// count.
TEST(KLAccessLog, LineOfLongestNumbersAndEscapedFieldsFitsItsRoom)
{
    // Every peer byte escaped and both numbers at their longest: the most
    // room a line of these fields can take.
    const std::string quotes(37, '"');
    KLAccessLogEntry entry;
    entry.remoteAddress = "::ffff:127.0.0.1";
    entry.scheme = "https";
    entry.requestTime = "T";
    entry.requestLine = quotes;
    entry.requestTarget = quotes;
    entry.splitRequestLine = true;
    entry.status = UINT64_MAX;
    entry.bytes = UINT64_MAX;
    entry.referer = quotes;
    entry.userAgent = quotes;
    const std::string escaped = escapeLogField(quotes);
    ASSERT_EQ(escaped.size(), 4 * quotes.size());
    const std::string most = std::to_string(UINT64_MAX);
    EXPECT_EQ(accessLogLine(entry), "::ffff:127.0.0.1 - https - [T] \"" + escaped + " " + escaped + "\" --> " + most +
                                        " " + most + " \"" + escaped + "\" \"" + escaped + "\"");
}

// Bytes below 0x20, DEL (0x7F) and '"' become \x and two lowercase hex digits. Bytes from 0x80 up,
// such as the UTF-8 pair for ä, pass through unchanged. The embedded NUL is escaped, so the field
// is read by its length rather than up to a terminator.
TEST(KLAccessLog, PeerBytesCannotForgeLinesOrEscapes)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text / ok?x=1", "plain text / ok?x=1"},
        {"a\nb", "a\\x0ab"},
        {"a\rb", "a\\x0db"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"q\"uote", "q\\x22uote"},
        {std::string("n\0l", 3), "n\\x00l"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa4", "\xc3\xa4"},
        {"", ""},
        {"\"\r\n\"", "\\x22\\x0d\\x0a\\x22"},
        {"a\tb\tc", "a\\x09b\\x09c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeLogField(c.in), c.out) << c.in;

    // A newline plus a copied log line inside the request comes out as \x0a and \x22 on the same
    // line, so it cannot pass for a second entry. ESC and BEL in the user agent are escaped as
    // well.
    KLAccessLogEntry entry;
    entry.remoteAddress = "::1";
    entry.scheme = "https";
    entry.requestTime = "T";
    entry.requestLine = "GET /x\n127.0.0.1 - http - [T] \"GET /admin\"";
    entry.status = 200;
    entry.userAgent = "ua\x1b]0;title\x07";
    entry.referer = "r\"ef";
    EXPECT_EQ(accessLogLine(entry),
              "::1 - https - [T] \"GET /x\\x0a127.0.0.1 - http - [T] \\x22GET /admin\\x22\" --> 200 0 "
              "\"r\\x22ef\" \"ua\\x1b]0;title\\x07\"");
}

// The test covers 7 fillers × 19 places × 256 byte values, 34048 fields in all. The fillers sit
// right at the edges of the escaped set: 0x20 is the lowest plain byte, '!' and '#' neighbour '"',
// '~' neighbours DEL, and 0x80 and 0xFF are high bytes.
TEST(KLAccessLog, EveryByteIsEscapedAtEveryPlaceOfALongField)
{
    // Long fields are scanned a word at a time: each byte value, at each
    // place of a field longer than two words, among plain bytes both below
    // and above 0x80, comes out as it would one byte at a time.
    const auto oneByOne = [](std::string_view text) {
        std::string out;
        // "\x" plus two hex digits plus the terminating NUL needs 5 bytes, which fits in 8.
        char escaped[8];
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || c == '"') {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                out += escaped;
            } else
                out += c;
        }
        return out;
    };
    for (char filler : {'a', '\xff', '\x80', '!', '#', '~', '\x20'})
        for (std::size_t place = 0; place < 19; ++place)
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(19, filler);
                text[place] = static_cast<char>(byte);
                // ASSERT stops at the first mismatch, so a broken scan reports one place, byte and
                // filler instead of thousands.
                ASSERT_EQ(escapeLogField(text), oneByOne(text)) << place << ' ' << byte << ' ' << int(filler);
            }
}

// Four threads print 200 lines each, every line one letter repeated 200 times. Any mixing inside a
// line makes it differ from 200 copies of its first character. flushLogLines must run before the
// capture is read, or batched lines could still be pending.
TEST(KLAccessLog, LinesFromManyThreadsStayWhole)
{
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const std::string line(200, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i)
                printLogLine(line);
        });
    for (auto& thread : threads)
        thread.join();
    flushLogLines();
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t lines = 0, start = 0;
    // Each pass takes the text up to the next newline and moves start past it. Text after the last
    // newline is never counted.
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_EQ(out.substr(start, end - start), std::string(200, out[start]));
    EXPECT_EQ(lines, 800u);
}

// Even threads go through the batched printLogLine and odd threads through klconsole::out. The
// count of 800 therefore needs klconsole::out to end each of its lines with a newline too.
TEST(KLAccessLog, BatchesAndOtherConsoleLinesStayWholeBesideEachOther)
{
    klconsole::Capture console;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const std::string line(120, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0)
                    printLogLine(line);
                else
                    klconsole::out(line);
            }
        });
    for (auto& thread : threads)
        thread.join();
    flushLogLines();
    const std::string out = console.out();
    std::size_t lines = 0, start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_EQ(out.substr(start, end - start), std::string(120, out[start]));
    EXPECT_EQ(lines, 800u);
}

// Each line is its index followed by 90 x's, so a line that is lost, repeated or out of order
// fails at the first wrong index.
TEST(KLAccessLog, LinesOfManyBatchesKeepTheirOrder)
{
    // Far more than one batch from one thread, faster than the writer's
    // pause: full batches, and the writer falling behind, still give every
    // line once, whole and in the order it was printed.
    klconsole::Capture console;
    constexpr int count = 8000;
    const std::string padding(90, 'x');
    for (int i = 0; i < count; ++i)
        printLogLine(std::to_string(i) + padding);
    flushLogLines();
    const std::string out = console.out();
    int next = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++next)
        ASSERT_EQ(out.substr(start, end - start), std::to_string(next) + padding);
    EXPECT_EQ(next, count);
    // start equal to the output size means nothing follows the last newline, so no partial line
    // was left behind.
    EXPECT_EQ(start, out.size());
}

} // namespace
