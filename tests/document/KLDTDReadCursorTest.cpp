// Tests of the reading cursor over the reader's look-ahead: give back, the end
// of input, bytes of 0xFF and the line counter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "document/KLDTDElementReaderStream.h"
#include "document/KLDTDReadCursor.h"

namespace {

// Consumes and returns whatever the reader has left.
std::string readRest(KLDTDElementReader& reader)
{
    std::string rest;
    KLDTDReadCursor cursor(reader);
    for (int c = cursor.peek(); c >= 0; c = cursor.peek())
        rest.push_back(static_cast<char>(cursor.take()));
    return rest;
}

// Acts out one read attempt: take some bytes and give back the last giveBack of them; bytes taken
// and not given back stay consumed once the cursor goes out of scope.
void takeAndGiveBack(KLDTDElementReader& reader, int take, int giveBack)
{
    KLDTDReadCursor cursor(reader);
    for (int i = 0; i < take; ++i)
        cursor.take();
    cursor.giveBack(static_cast<std::uint64_t>(giveBack));
}

} // namespace

TEST(KLDTDReadCursor, GivenBackBytesAreReadAgainOnceInOrderFromStreamAndLookAhead)
{
    // Runs twice: once straight from the stream, once after all six bytes were pulled into the
    // look-ahead and given back.
    for (bool fromLookAhead : {false, true}) {
        std::istringstream in("abcdef");
        KLDTDElementReaderStream reader(in);
        if (fromLookAhead)
            takeAndGiveBack(reader, 6, 6); // everything now sits in the look-ahead
        takeAndGiveBack(reader, 3, 2);
        // Taking three and giving back two consumes only 'a'.
        EXPECT_EQ(readRest(reader), "bcdef") << "from look-ahead: " << fromLookAhead;
        EXPECT_TRUE(reader.lookAheadUsedUp());
    }
}

TEST(KLDTDReadCursor, PeekDoesNotConsumeAndRetakingInsideAnAttemptReturnsTheSameBytes)
{
    std::istringstream in("xyz");
    KLDTDElementReaderStream reader(in);
    {
        KLDTDReadCursor cursor(reader);
        EXPECT_EQ(cursor.peek(), 'x');
        EXPECT_EQ(cursor.take(), 'x');
        EXPECT_EQ(cursor.take(), 'y');
        // Giving back inside the same cursor rewinds it, so the same bytes come again; index
        // counts the bytes taken net, here 1.
        cursor.giveBack(2);
        EXPECT_EQ(cursor.peek(), 'x');
        EXPECT_EQ(cursor.take(), 'x');
        EXPECT_EQ(cursor.index(), 1u);
    }
    EXPECT_EQ(readRest(reader), "yz");
}

TEST(KLDTDReadCursor, GivingBackMoreThanTakenIsReportedAndChangesNothing)
{
    std::istringstream in("abc");
    KLDTDElementReaderStream reader(in);
    testing::internal::CaptureStderr();
    {
        KLDTDReadCursor cursor(reader);
        cursor.take();
        // Asking for more than was taken is printed with both counts (1 vs. 2), and the one byte
        // taken stays consumed.
        cursor.giveBack(2);
        EXPECT_EQ(cursor.index(), 1u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error! can't give more back than read---> will become an exception... 1 vs. 2\n");
    EXPECT_EQ(readRest(reader), "bc");
}

TEST(KLDTDReadCursor, TakeAtEndOfInputIsReportedAndNeverBecomesAByte)
{
    std::istringstream in("a");
    KLDTDElementReaderStream reader(in);
    testing::internal::CaptureStderr();
    {
        KLDTDReadCursor cursor(reader);
        EXPECT_EQ(cursor.take(), 'a');
        // take at the end returns -1 without moving index, so giving back one byte puts 'a' back.
        EXPECT_EQ(cursor.take(), -1);
        EXPECT_EQ(cursor.index(), 1u);
        cursor.giveBack(1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "reading EOF is an error! ---> will become an exception\n");
    EXPECT_EQ(readRest(reader), "a");
    EXPECT_TRUE(reader.lookAheadUsedUp());
}

TEST(KLDTDReadCursor, ByteFFIsAByteNotTheEndOfInput)
{
    // The bytes must come back as 0xff and 0xfe rather than as negative values that could be
    // mistaken for the -1 end marker.
    std::istringstream in(std::string("\xff\xfe", 2));
    KLDTDElementReaderStream reader(in);
    // Both bytes pass through the look-ahead first, so they are read back from there.
    takeAndGiveBack(reader, 2, 2);
    KLDTDReadCursor cursor(reader);
    EXPECT_EQ(cursor.peek(), 0xff);
    EXPECT_EQ(cursor.take(), 0xff);
    EXPECT_EQ(cursor.take(), 0xfe);
}

TEST(KLDTDReadCursor, LineFeedsAreCountedOnceWhenConsumed)
{
    std::istringstream in("\n\nx");
    KLDTDElementReaderStream reader(in);
    EXPECT_EQ(reader.line(), 1u);
    takeAndGiveBack(reader, 2, 2); // a failed attempt over both line feeds
    EXPECT_EQ(reader.line(), 1u);
    takeAndGiveBack(reader, 3, 2); // consumes the first one only
    EXPECT_EQ(reader.line(), 2u);
    // This takes the second line feed.
    takeAndGiveBack(reader, 1, 0);
    EXPECT_EQ(reader.line(), 3u);
}

TEST(KLDTDReadCursor, LongInputGivenBackRepeatedlyStaysIntact)
{
    // Long enough that consumed bytes are dropped from the look-ahead on the way.
    std::string input;
    // 300000 bytes cycling through 'a' to 'z', so any lost, repeated or misplaced byte shows up as
    // a mismatch.
    for (int i = 0; i < 300000; ++i)
        input.push_back(static_cast<char>('a' + i % 26));
    std::istringstream in(input);
    KLDTDElementReaderStream reader(in);
    // Half the input is pulled into the look-ahead and given back before the rounds start.
    takeAndGiveBack(reader, 150000, 150000);
    std::string consumed;
    // Each round takes 7 and gives back 3, so 4 bytes move on; after 74999 rounds consumed is
    // 299996, 299996 + 7 exceeds 300000, and readRest collects the last 4 bytes.
    while (consumed.size() + 7 <= input.size()) {
        KLDTDReadCursor cursor(reader);
        std::string taken;
        for (int i = 0; i < 7; ++i)
            taken.push_back(static_cast<char>(cursor.take()));
        cursor.giveBack(3);
        consumed += taken.substr(0, 4);
    }
    consumed += readRest(reader);
    EXPECT_EQ(consumed, input);
}
