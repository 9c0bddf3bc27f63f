/*
 * Checks that toUnsigned32 parses like the C library's unsigned conversion: it skips leading
 * spaces and a plus sign, ignores trailing letters, and throws when the value exceeds 32 bits or
 * there are no digits.
 */
#include "app/KLUnsignedText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(KLUnsignedTextTest, ConvertsLikeTheCLibraryWithin32Bits)
{
    EXPECT_EQ(toUnsigned32("8000"), 8000u);
    EXPECT_EQ(toUnsigned32("  +8080abc"), 8080u);
    // Minus one wraps to the largest 32-bit value, as the C library's conversion does.
    EXPECT_EQ(toUnsigned32("-1"), 4294967295u);
    EXPECT_EQ(toUnsigned32("4294967295"), 4294967295u);
    EXPECT_THROW(toUnsigned32("4294967296"), std::out_of_range);
    EXPECT_THROW(toUnsigned32("abc"), std::invalid_argument);
    EXPECT_THROW(toUnsigned32(""), std::invalid_argument);
    EXPECT_THROW(toUnsigned32("-"), std::invalid_argument);
    EXPECT_THROW(toUnsigned32("-1", false), std::invalid_argument);
}

} // namespace
