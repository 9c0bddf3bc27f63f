#include "app/KLKerboCLAppAddOn.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(KLKerboCLAppAddOnTest, OnlyTheExactWordQuitEndsTheLoop)
{
    struct Case {
        const char* input;
        bool endsAtQuit;
        const char* leftOver; // what is still unread after the loop
    };
    const Case cases[] = {
        {"quit", true, ""},      {"  \n\n quit\nrest", true, "\nrest"},        {"foo bar quit more", true, " more"},
        {"foo\nquit", true, ""}, {"Quit QUIT quit. quitter xquit", false, ""}, {"", false, ""},
    };
    for (const Case& c : cases) {
        std::istringstream input(c.input);
        int waits = 0;
        KLKerboCLAppAddOn frontEnd(nullptr, 0, nullptr, input, [&] { ++waits; });
        EXPECT_FALSE(frontEnd.done());
        EXPECT_TRUE(frontEnd.processEvents()) << c.input;
        EXPECT_TRUE(frontEnd.done()) << c.input;
        // Ending without "quit" means the input ran out: the front end waits
        // (for a stop signal) once instead of reading again.
        EXPECT_EQ(waits, c.endsAtQuit ? 0 : 1) << c.input;
        std::string rest((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.leftOver) << c.input;
    }
}

TEST(KLKerboCLAppAddOnTest, AFailedStreamIsNotReadAgain)
{
    std::istringstream input("words");
    input.setstate(std::ios::badbit);
    int waits = 0;
    KLKerboCLAppAddOn frontEnd(nullptr, 0, nullptr, input, [&] { ++waits; });
    frontEnd.processEvents();
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(frontEnd.done());
}

} // namespace
