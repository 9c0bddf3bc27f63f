/*
 * Tests KLStringBuf, a std::streambuf over a growable byte area. write, adopt and ostream output
 * add bytes at the end. sbumpc, sgetn and skip consume them from the read position. readPointer,
 * unreadSize, writtenSize and at report on the area. find searches the unread bytes inside a
 * window given by an offset and a limit, and appendUnread copies bytes without consuming them. A
 * buffer that was never written, or was reset, has no storage, so its readPointer is null.
 */
#include "core/KLStringBuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

// Used as a limit, this lets the window reach the end of the unread bytes.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// offset and limit are counted from the read position: the window starts at offset and is limit
// bytes long.
struct FindCase {
    std::string bytes;
    std::string text;
    std::uint64_t offset;
    std::uint64_t limit;
    long expected; // offset from the read position, -1 for null
};

} // namespace

TEST(KLStringBuf, FindReturnsFirstCompleteOccurrenceInsideTheWindow)
{
    // {"abcd","cd",1,3}: the window covers bytes 1 to 3, so "cd" at 2 fits; with limit 2 the
    // window ends before 'd'. "aaab" and "\r\n\r\r\n\r\n" check that a search recovering from a
    // partial match does not skip a match overlapping it. An empty text and a text longer than the
    // bytes both give null.
    const FindCase cases[] = {
        {"abcde\r\n", "\r\n\r\n", 0, kNoLimit, -1},
        {"a\r\n\r\nb", "\r\n\r\n", 0, kNoLimit, 1},
        {"\r\n\r\r\n\r\n", "\r\n\r\n", 0, kNoLimit, 3},
        {"aaab", "aab", 0, kNoLimit, 1},
        {"abcb", "b", 3, kNoLimit, 3},
        {"abcb", "b", 4, kNoLimit, -1},
        {"abcd", "cd", 0, 3, -1},
        {"abcd", "cd", 0, 4, 2},
        {"abcd", "cd", 1, 2, -1},
        {"abcd", "cd", 1, 3, 2},
        {"abcd", "", 0, kNoLimit, -1},
        {"ab", "abc", 0, kNoLimit, -1},
        {"abcab", "ab", 1, kNoLimit, 3},
    };
    for (const FindCase& c : cases) {
        KLStringBuf buf;
        buf.write(c.bytes);
        const char* hit = buf.find(c.text, c.offset, c.limit);
        // Measured from readPointer, so expected values are offsets past the read position.
        const long got = hit == nullptr ? -1 : static_cast<long>(hit - buf.readPointer());
        EXPECT_EQ(got, c.expected) << "text '" << c.text << "' in '" << c.bytes << "' offset " << c.offset << " limit "
                                   << c.limit;
    }
}

TEST(KLStringBuf, FindIgnoresBytesAlreadyConsumed)
{
    KLStringBuf buf;
    buf.write("xyab");
    EXPECT_EQ(buf.sbumpc(), 'x');
    // The consumed 'x' lies outside the search, and "ab" is found 1 byte past the new read
    // position.
    EXPECT_EQ(buf.find("x", 0, kNoLimit), nullptr);
    const char* hit = buf.find("ab", 0, kNoLimit);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit - buf.readPointer(), 1);
}

TEST(KLStringBuf, NeverWrittenBufferHasNoReadPointer)
{
    KLStringBuf buf;
    EXPECT_EQ(buf.readPointer(), nullptr);
    EXPECT_EQ(buf.unreadSize(), 0u);
    EXPECT_EQ(buf.find("a", 0, kNoLimit), nullptr);
    std::string dest;
    // On a buffer without storage, even a length of 10 appends nothing.
    buf.appendUnread(dest, 0, 10);
    EXPECT_EQ(dest, "");
}

TEST(KLStringBuf, ResetGivesAFreshBufferThatAcceptsWritesAgain)
{
    KLStringBuf buf;
    buf.write("hello world");
    EXPECT_EQ(buf.sbumpc(), 'h');
    // reset gives up the storage, so readPointer is null again, as on a new buffer.
    buf.reset();
    EXPECT_EQ(buf.unreadSize(), 0u);
    EXPECT_EQ(buf.readPointer(), nullptr);
    buf.write("again");
    EXPECT_EQ(buf.unreadSize(), 5u);
    EXPECT_EQ(std::string(buf.readPointer(), 5), "again");
}

TEST(KLStringBuf, AppendUnreadCopiesWithoutConsuming)
{
    KLStringBuf buf;
    buf.write("abcdef");
    std::string dest = ">";
    buf.appendUnread(dest, 2, 10);
    EXPECT_EQ(dest, ">cdef");
    buf.appendUnread(dest, 0, 2);
    EXPECT_EQ(dest, ">cdefab");
    buf.appendUnread(dest, 6, 1);
    EXPECT_EQ(dest, ">cdefab");
    EXPECT_EQ(buf.unreadSize(), 6u);
    EXPECT_EQ(buf.sbumpc(), 'a');
}

TEST(KLStringBuf, SizesFollowWritesAndReads)
{
    KLStringBuf buf;
    // The ostream formats into the buffer's put area: "status 404" is 10 bytes.
    std::ostream out(&buf);
    out << "status " << 404;
    EXPECT_EQ(buf.writtenSize(), 10u);
    EXPECT_EQ(buf.unreadSize(), 10u);
    char first[7] = {};
    EXPECT_EQ(buf.sgetn(first, 7), 7);
    EXPECT_EQ(buf.unreadSize(), 3u);
    // writtenSize counts every byte written and does not drop as bytes are read; at(0) still
    // reaches the consumed 's'.
    EXPECT_EQ(buf.writtenSize(), 10u);
    EXPECT_EQ(*buf.at(0), 's');
    EXPECT_EQ(std::string(buf.readPointer(), 3), "404");
}

TEST(KLStringBuf, SkipPassesUnreadBytesAsReadsWouldEvenBehindLaterWrites)
{
    KLStringBuf buf;
    buf.write("abc");
    EXPECT_EQ(buf.sbumpc(), 'a');
    // Written after a read: the get area's end lags behind these bytes.
    buf.write("defgh");
    // From read position 1, skip(4) passes "bcde", including bytes past where the get area ended,
    // leaving "fgh".
    buf.skip(4);
    EXPECT_EQ(buf.unreadSize(), 3u);
    EXPECT_EQ(buf.sbumpc(), 'f');
    // A skip longer than the unread bytes stops at the end. A later write is readable again.
    buf.skip(100);
    EXPECT_EQ(buf.unreadSize(), 0u);
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    buf.write("i");
    EXPECT_EQ(buf.sbumpc(), 'i');
    KLStringBuf never;
    // skip on a buffer without storage does not create any.
    never.skip(1);
    EXPECT_EQ(never.readPointer(), nullptr);
}

TEST(KLStringBuf, AMovedStringIsReadAndWrittenBehindLikeCopiedBytes)
{
    // Long enough to live outside the string: its storage is what moves.
    const std::string text = "GET /a-long-enough-target HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string before; // written first ("" for a fresh buffer)
    };
    for (const Case& c : {Case{"fresh buffer", ""}, Case{"written buffer", "ab"}}) {
        SCOPED_TRACE(c.name);
        KLStringBuf buf;
        if (!c.before.empty())
            buf.write(std::string_view(c.before));
        // adopt takes a string's bytes as if they were written, and "tail" lands behind them. Both
        // cases must give the same totals and the same readable bytes.
        buf.adopt(std::string(text));
        buf.write(std::string_view("tail"));
        const std::string all = c.before + text + "tail";
        EXPECT_EQ(buf.unreadSize(), all.size());
        EXPECT_EQ(buf.writtenSize(), all.size());
        EXPECT_EQ(std::string(buf.readPointer(), buf.unreadSize()), all);
        EXPECT_EQ(buf.sbumpc(), all[0]);
        EXPECT_EQ(buf.unreadSize(), all.size() - 1);
    }
}

TEST(KLStringBuf, RoomReservedAheadHoldsWritesAndReadsLikeAnyBuffer)
{
    KLStringBuf made;
    // Room reserved before any write, then overrun by the 100-byte write.
    made.reserve(64);
    made.write("head ");
    made.write(std::string(100, 'b')); // past the room reserved
    EXPECT_EQ(made.unreadSize(), 105u);
    EXPECT_EQ(made.writtenSize(), 105u);
    EXPECT_EQ(std::string(made.readPointer(), 5), "head ");
    char first[5] = {};
    EXPECT_EQ(made.sgetn(first, 5), 5);
    EXPECT_EQ(made.unreadSize(), 100u);

    // A buffer already written keeps its bytes.
    KLStringBuf written;
    written.write("kept");
    // reserve after writing keeps the bytes already there.
    written.reserve(1000);
    written.write("!");
    EXPECT_EQ(written.unreadSize(), 5u);
    EXPECT_EQ(std::string(written.readPointer(), 5), "kept!");
}
