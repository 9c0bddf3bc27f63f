/*
 * Checks KLCommandCompiler's compile and unquote against fixed inputs and their exact expected
 * text. A command is a '!' followed directly by a name and a parenthesized list of seven
 * arguments. For linearanimation these are a selector prefix, the two words that follow the
 * keyframe name in the animation property, a slide count, an on declaration, an off declaration
 * and a fade width. From them it builds one rule and two keyframe blocks per slide. Malformed
 * input yields errorText, a count of 0 or 1 yields an empty string, and each expectation streams
 * its input so a failure names the case.
 */
#include "app/KLCommandCompiler.h"

#include <gtest/gtest.h>

namespace {

// What compile returns for every rejected command: a single CSS comment line.
const std::string errorText = "/* error */\n";

// Expected output for two slides with a fade width of 5, where each slide owns 50%. s0 is on from
// 0% to 45%, off by 50%, stays off until 95% and is on again by 100%; s1 runs the mirror image.
// Every keyframe block appears once with and once without the -webkit- prefix.
const std::string twoSlides = ".s0 {\n"
                              "  -webkit-animation: s0 fade 10s;\n"
                              "  animation: s0 fade 10s;\n"
                              "}\n\n"
                              "@-webkit-keyframes s0 {\n"
                              "0% {\n  opacity:1\n}\n45% {\n  opacity:1\n}\n50% {\n  opacity:0\n}\n"
                              "95% {\n  opacity:0\n}\n100% {\n  opacity:1\n}\n}\n\n"
                              "@keyframes s0 {\n"
                              "0% {\n  opacity:1\n}\n45% {\n  opacity:1\n}\n50% {\n  opacity:0\n}\n"
                              "95% {\n  opacity:0\n}\n100% {\n  opacity:1\n}\n}\n\n"
                              ".s1 {\n"
                              "  -webkit-animation: s1 fade 10s;\n"
                              "  animation: s1 fade 10s;\n"
                              "}\n\n"
                              "@-webkit-keyframes s1 {\n"
                              "0% {\n  opacity:0\n}\n45% {\n  opacity:0\n}\n50% {\n  opacity:1\n}\n"
                              "95% {\n  opacity:1\n}\n100% {\n  opacity:0\n}\n}\n\n"
                              "@keyframes s1 {\n"
                              "0% {\n  opacity:0\n}\n45% {\n  opacity:0\n}\n50% {\n  opacity:1\n}\n"
                              "95% {\n  opacity:1\n}\n100% {\n  opacity:0\n}\n}\n\n";

struct Case {
    const char* command;
    std::string expected;
};

TEST(KLCommandCompilerTest, CompilesCommandsToCssOrTheErrorText)
{
    // Spaces after '!' and inside the list, quotes around arguments, a unit after the count
    // ("2px") and text after the closing parenthesis are accepted. A space before '!' or before
    // '(', a wrong name, six arguments or a missing ')' give errorText, as do counts that are not
    // numeric, negative, too large for an int or 1001, and a non-numeric fade width.
    const Case cases[] = {
        {"!linearanimation(.s,fade,10s,2,opacity:1,opacity:0,5)", twoSlides},
        {"!  linearanimation( '.s', \"fade\", 10s,2px, opacity:1,opacity:0,5) trailing", twoSlides},
        {" !linearanimation(.s,fade,10s,2,opacity:1,opacity:0,5)", errorText},
        {"!linearanimation (.s,fade,10s,2,opacity:1,opacity:0,5)", errorText},
        {"!linearanimatio(.s,fade,10s,2,opacity:1,opacity:0,5)", errorText},
        {"!other(.s,fade,10s,2,opacity:1,opacity:0,5)", errorText},
        {"!linearanimation(.s,fade,10s,2,opacity:1,opacity:0)", errorText},
        {"!linearanimation(.s,fade,10s,2,opacity:1,opacity:0,5", errorText},
        {"!linearanimation(.s,fade,10s,1,a,b,5)", ""},
        {"!linearanimation(.s,fade,10s,0,a,b,5)", ""},
        {"!linearanimation(.s,fade,10s,x,a,b,5)", errorText},
        {"!linearanimation(.s,fade,10s,2,a,b,x)", errorText},
        {"!linearanimation(.s,fade,10s,-1,a,b,5)", errorText},
        {"!linearanimation(.s,fade,10s,99999999999,a,b,5)", errorText},
        {"!linearanimation(.s,fade,10s,1001,a,b,5)", errorText},
        {"!", errorText},
        {"", errorText},
        {"!9abc(1)", errorText},
    };
    KLCommandCompiler compiler;
    for (const Case& c : cases)
        EXPECT_EQ(compiler.compile(c.command), c.expected) << c.command;
}

TEST(KLCommandCompilerTest, MiddleAnimationsUseSixSignificantDigits)
{
    KLCommandCompiler compiler;
    // A fade width of 0 makes the fade points coincide with the slide borders, so each border
    // percentage appears twice. For three slides, 100/3 is printed with six significant digits as
    // 33.3333.
    const std::string out = compiler.compile("!linearanimation(#t,a,b,3,on,off,0)");
    const std::string middle = "@keyframes t1 {\n"
                               "0% {\n  off\n}\n33.3333% {\n  off\n}\n33.3333% {\n  on\n}\n"
                               "66.6667% {\n  on\n}\n66.6667% {\n  off\n}\n100% {\n  off\n}\n}\n\n";
    // The rule and keyframe names are the selector prefix "#t" plus the slide index, here 1 for
    // the middle slide.
    EXPECT_NE(out.find("#t1 {\n  -webkit-animation: t1 a b;\n"), std::string::npos) << out;
    EXPECT_NE(out.find(middle), std::string::npos) << out;
    // The last slide t2 is off until 66.6667%, on from there until 100%, then gets a closing off
    // frame at 100% itself because the fade is 0.
    EXPECT_NE(out.find("@keyframes t2 {\n0% {\n  off\n}\n66.6667% {\n  off\n}\n66.6667% {\n  on\n}\n"
                       "100% {\n  on\n}\n100% {\n  off\n}\n}\n\n"),
              std::string::npos)
        << out;
}

TEST(KLCommandCompilerTest, UnquoteStripsOnlyEnclosingQuotes)
{
    // Quotes are removed only when both the first and the last character are quotes, of either
    // kind and not necessarily matching ("\"x'" gives x). A lone quote counts as both ends and
    // gives an empty string. A trailing space or an unquoted first character leaves the text as
    // is, and inner quotes survive.
    const std::pair<const char*, const char*> cases[] = {
        {"\"a b\"", "a b"}, {"'x'", "x"}, {"\"x'", "x"},    {"'x' ", "'x' "},
        {"\"", ""},         {"", ""},     {"a'b'", "a'b'"}, {"'a\"b'", "a\"b"},
    };
    KLCommandCompiler compiler;
    for (const auto& [in, out] : cases)
        EXPECT_EQ(compiler.unquote(in), out) << in;
}

} // namespace
