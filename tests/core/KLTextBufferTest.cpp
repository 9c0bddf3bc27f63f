/*
 * Tests KLTextBuffer, a growable text array kept NUL-terminated. When it grows, it grows by a
 * whole number of steps, at least two. dropFront removes leading bytes and shrinks the array only
 * when more than four steps lie free. assign and copy construction copy deeply. Sizes that would
 * overflow throw std::length_error. content() reads the length() bytes starting at data().
 */
#include "core/KLTextBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

std::string content(const KLTextBuffer& b)
{
    return std::string(b.data(), b.length());
}

} // namespace

TEST(KLTextBuffer, GrowsByWholeStepsAndAtLeastTwo)
{
    KLTextBuffer zero(0);
    // A step of 0 is raised to 1, and a new buffer starts with one step free.
    EXPECT_EQ(zero.step(), 1u);
    EXPECT_EQ(zero.freeBytes(), 1u);

    KLTextBuffer b(4);
    EXPECT_EQ(b.freeBytes(), 4u);
    EXPECT_EQ(b.append("0123456789", 10), 10u);
    EXPECT_EQ(b.freeBytes(), 6u); // grew by ((10 - 4) / 4 + 2) * 4 = 12
    EXPECT_EQ(content(b), "0123456789");
    EXPECT_EQ(b.data()[b.length()], '\0');
    // A zero-length append copies nothing and does not grow the buffer.
    EXPECT_EQ(b.append("x", 0), 0u);
    EXPECT_EQ(b.freeBytes(), 6u);
}

// Step 4, 20 bytes of content with 2 bytes free.
KLTextBuffer twentyBytesTwoFree()
{
    KLTextBuffer b(4);
    b.append("0123456789012345678901", 22); // length 22, free 6
    b.dropFront(20);                        // free 26 > 16: shrinks to free 8
    b.append("abcdefghijkl", 12);           // grows by 12: length 14, free 8
    b.append("mnopqr", 6);                  // length 20, free 2
    return b;
}

TEST(KLTextBuffer, DropFrontShrinksOnlyWhenMoreThanFourStepsLieFree)
{
    const KLTextBuffer start = twentyBytesTwoFree();
    ASSERT_EQ(start.length(), 20u);
    ASSERT_EQ(start.freeBytes(), 2u);
    ASSERT_EQ(content(start), "01abcdefghijklmnopqr");

    KLTextBuffer shrink = twentyBytesTwoFree();
    // Dropping 18 of 20 leaves length 2 with 20 free. That is more than 16 (four steps), so the
    // array shrinks to leave 8 free (two steps).
    EXPECT_EQ(shrink.dropFront(18), 18u);
    EXPECT_EQ(shrink.freeBytes(), 8u);
    EXPECT_EQ(content(shrink), "qr");

    KLTextBuffer keep = twentyBytesTwoFree();
    const char* array = keep.data();
    // Dropping 5 leaves 7 free, not more than 16, so the array keeps its place and data() is
    // unchanged.
    EXPECT_EQ(keep.dropFront(5), 5u);
    EXPECT_EQ(keep.freeBytes(), 7u);
    EXPECT_EQ(keep.data(), array);
    EXPECT_EQ(content(keep), "defghijklmnopqr");

    EXPECT_EQ(keep.dropFront(0), 0u);
    // dropFront clamps to the length and returns the bytes actually dropped: 15 here. The emptied
    // buffer stays NUL-terminated.
    EXPECT_EQ(keep.dropFront(100), 15u);
    EXPECT_EQ(content(keep), "");
    EXPECT_EQ(keep.data()[0], '\0');
}

TEST(KLTextBuffer, AssignCopiesDeeplyAndSelfAssignmentKeepsTheContent)
{
    KLTextBuffer source(4);
    source.append("page text", 9);
    KLTextBuffer copy(2048);
    copy.append("old", 3);
    copy.assign(source);
    EXPECT_EQ(content(copy), "page text");
    source.append("!", 1);
    EXPECT_EQ(content(copy), "page text");

    KLTextBuffer& alias = copy;
    // Self-assignment, first through assign and then through operator=, must not clear the content
    // it copies from.
    copy.assign(alias);
    EXPECT_EQ(content(copy), "page text");
    copy = alias;
    EXPECT_EQ(content(copy), "page text");

    const KLTextBuffer constructed(source);
    EXPECT_EQ(content(constructed), "page text!");
}

TEST(KLTextBuffer, AppendingItsOwnBytesSurvivesGrowth)
{
    KLTextBuffer b(1);
    b.append("abc", 3);
    // Step 1: the first append grew the buffer by ((3 - 1) / 1 + 2) = 4, leaving 2 free. This
    // append of 3 must grow it again while its source points into the array being replaced.
    b.append(b.data(), b.length());
    EXPECT_EQ(content(b), "abcabc");
}

TEST(KLTextBuffer, SizesThatWouldOverflowAreRefused)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The largest step already overflows the allocation size.
    EXPECT_THROW(KLTextBuffer{most}, std::length_error);
    KLTextBuffer b(1);
    b.append("abc", 3);
    const char byte = 'x';
    EXPECT_THROW(b.append(&byte, most), std::length_error);
    // most - 2 plus the existing length of 3 wraps past the maximum, so it is refused as well.
    EXPECT_THROW(b.append(&byte, most - 2), std::length_error);
    // A refused append leaves the content as it was.
    EXPECT_EQ(content(b), "abc");
}
