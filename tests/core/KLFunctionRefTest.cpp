// A callable passed down a call by reference: called with its arguments,
// its state seen by the caller, and empty when made without one.
#include "core/KLFunctionRef.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int callTwice(KLFunctionRef<int(int)> step, int start)
{
    return step(step(start));
}

} // namespace

TEST(KLFunctionRef, CallsTheCallableItWasMadeFromInPlace)
{
    int calls = 0;
    // A lambda with state: the calls change the caller's copy, not one of
    // their own.
    auto addThree = [&calls](int value) {
        ++calls;
        return value + 3;
    };
    EXPECT_EQ(callTwice(addThree, 1), 7);
    EXPECT_EQ(calls, 2);
    // A temporary lives until the call it is passed to returns.
    EXPECT_EQ(callTwice([](int value) { return value * 2; }, 3), 12);

    std::string seen;
    const auto append = [&seen](std::string& text) {
        text += "!";
        seen = text;
        return true;
    };
    const KLFunctionRef<bool(std::string&)> ref = append;
    std::string text = "a";
    EXPECT_TRUE(ref(text));
    EXPECT_EQ(text, "a!") << "a reference argument reaches the callable as itself";
    EXPECT_EQ(seen, "a!");
}

TEST(KLFunctionRef, IsEmptyOnlyWhenMadeWithoutACallable)
{
    EXPECT_FALSE(KLFunctionRef<bool()>());
    EXPECT_FALSE(KLFunctionRef<bool()>{});
    const auto no = [] { return false; };
    EXPECT_TRUE(KLFunctionRef<bool()>(no)) << "a callable that answers false is still a callable";
}
