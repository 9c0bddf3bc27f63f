// A shared name is one object for equal texts while anyone holds it, and
// the table forgets names nobody holds once new ones come in.
#include "core/KLSharedName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KLSharedName, EqualTextsShareOneCopyWhileHeld)
{
    const auto first = klsharedname::of("shared-name-test-owner-0001");
    const auto second = klsharedname::of(std::string("shared-name-test-owner-0001"));
    const auto other = klsharedname::of("shared-name-test-owner-0002");
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ("shared-name-test-owner-0001", *first);
    EXPECT_NE(first.get(), other.get());
    EXPECT_EQ("", *klsharedname::of(""));
    EXPECT_EQ(std::string("a\0b", 3), *klsharedname::of(std::string("a\0b", 3)));
}

TEST(KLSharedName, NamesNobodyHoldsAreForgotten)
{
    // Many names made and let go of at once, from several threads: the
    // table stays near the count of the names still held.
    const auto kept = klsharedname::of("shared-name-test-kept");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 5000; ++i)
                (void)klsharedname::of("shared-name-test-gone-" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LT(klsharedname::remembered(), 1000u);
    EXPECT_EQ(kept.get(), klsharedname::of("shared-name-test-kept").get());
}

} // namespace
