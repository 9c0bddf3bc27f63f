// Tests of the token readers: what each reads, where it stops, and that a
// failed attempt leaves the input exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/KLException.h"
#include "document/KLDTDElementReaderStream.h"
#include "document/KLDTDElementRead_CloserCSS.h"
#include "document/KLDTDElementRead_Comment.h"
#include "document/KLDTDElementRead_CommentCSS.h"
#include "document/KLDTDElementRead_Doctype.h"
#include "document/KLDTDElementRead_Element.h"
#include "document/KLDTDElementRead_MediaQueryCSS.h"
#include "document/KLDTDElementRead_ProcInst.h"
#include "document/KLDTDElementRead_PropertyCSS.h"
#include "document/KLDTDElementRead_RuleCSS.h"
#include "document/KLDTDElementRead_Text.h"
#include "document/KLDTDElementRead_WhitespaceCSS.h"
#include "document/KLDTDElementRead_WhitespaceCSSHTMLComment.h"
#include "document/KLDTDElementRead_WhitespaceCSSHTMLCommentCloser.h"
#include "document/KLDTDElementRead_WhitespaceText.h"
#include "document/KLDTDReadCursor.h"

namespace {

// Outcome collects what one read attempt leaves behind: whether it matched, the token's text and
// self-closed flag, the attributes the reader gathered, and the input still unread.
struct Outcome {
    bool read = false;
    std::string text;
    bool selfClosed = false;
    std::string rest; // what the next token would see
    std::vector<KLDTDElementReader::Attribute> attributes;
};

// Builds a reader over the string, tries the token once, copies its fields, then drains the rest
// through a fresh cursor; a failed attempt must give back every byte, so rest then equals the
// input.
Outcome runToken(KLDTDElementRead& token, const std::string& input)
{
    std::istringstream in(input);
    KLDTDElementReaderStream reader(in);
    Outcome outcome;
    // Only whether tryRead returns something other than null is used.
    outcome.read = token.tryRead(reader) != nullptr;
    outcome.text = token.text;
    outcome.selfClosed = token.selfClosed;
    outcome.attributes = reader.attributes;
    // The cursor peeks before each take and stops on a negative value, the end of input, so
    // draining never takes past it and never writes to stderr.
    KLDTDReadCursor cursor(reader);
    for (int c = cursor.peek(); c >= 0; c = cursor.peek())
        outcome.rest.push_back(static_cast<char>(cursor.take()));
    return outcome;
}

// Returns a factory, so each case builds its own fresh token and no state carries over from one
// case to the next.
template <typename Token>
std::function<std::unique_ptr<KLDTDElementRead>()> make()
{
    return [] { return std::make_unique<Token>(); };
}

// text, rest and selfClosed are compared only when read is true; otherwise rest must equal the
// whole input.
struct Case {
    const char* name;
    std::function<std::unique_ptr<KLDTDElementRead>()> token;
    std::string input;
    bool read;
    std::string text; // when read
    std::string rest; // when read; a failed attempt must leave the whole input
    bool selfClosed = false;
};

} // namespace

TEST(KLDTDElementRead, TokensReadTheirTextAndStopWhereTheyShould)
{
    // Worked cases: text reads one word and stops at a blank or '<'; "<!-- a --->" is not read,
    // while "<!-- a ---->" reads as " a --"; an end tag keeps its '/' in the text; attributes need
    // quoted values with no blanks around '='; a rule may start with '#', '.', '*' or a letter,
    // but not with ':' or '['; a property stops before '}' and leaves the blanks in front of it,
    // and one with neither ';' nor '}' before the end is not read.
    const std::vector<Case> cases = {
        {"blanks", make<KLDTDElementRead_WhitespaceText>(), " \t\r\nx", true, " \t\r\n", "x"},
        {"form feed is no blank", make<KLDTDElementRead_WhitespaceText>(), "\fx", false, "", ""},
        {"css blanks", make<KLDTDElementRead_WhitespaceCSS>(), "\n p", true, "\n ", "p"},
        {"text is one word", make<KLDTDElementRead_Text>(), "hello world", true, "hello", " world"},
        {"text stops at tag", make<KLDTDElementRead_Text>(), "a&lt;b<c", true, "a&lt;b", "<c"},
        {"text keeps byte ff", make<KLDTDElementRead_Text>(),
         "a\xff"
         "b",
         true,
         "a\xff"
         "b",
         ""},
        {"text not at <", make<KLDTDElementRead_Text>(), "<a>", false, "", ""},
        {"comment", make<KLDTDElementRead_Comment>(), "<!-- x -->y", true, " x ", "y"},
        {"comment --- is open", make<KLDTDElementRead_Comment>(), "<!-- a --->", false, "", ""},
        {"comment ---- ends", make<KLDTDElementRead_Comment>(), "<!-- a ---->", true, " a --", ""},
        {"empty comment", make<KLDTDElementRead_Comment>(), "<!---->", true, "", ""},
        {"unclosed comment", make<KLDTDElementRead_Comment>(), "<!-- a", false, "", ""},
        {"empty proc inst", make<KLDTDElementRead_ProcInst>(),
         "<?"
         "?>",
         true, "", ""},
        {"proc inst with ?", make<KLDTDElementRead_ProcInst>(), "<?a?b?>", true, "a?b", ""},
        {"xml declaration", make<KLDTDElementRead_ProcInst>(), "<?xml version='1.0'?>\n", true, "xml version='1.0'",
         "\n"},
        {"unclosed proc inst", make<KLDTDElementRead_ProcInst>(), "<?xml", false, "", ""},
        {"doctype", make<KLDTDElementRead_Doctype>(), "<!DOCTYPE html>x", true, "html", "x"},
        {"doctype lower case", make<KLDTDElementRead_Doctype>(), "<!doctype html>", false, "", ""},
        {"doctype without blank", make<KLDTDElementRead_Doctype>(), "<!DOCTYPEhtml>", false, "", ""},
        {"unclosed doctype", make<KLDTDElementRead_Doctype>(), "<!DOCTYPE html", false, "", ""},
        {"start tag", make<KLDTDElementRead_Element>(), "<a-1_b>x", true, "a-1_b", "x"},
        {"self-closed tag", make<KLDTDElementRead_Element>(), "<a/>", true, "a", "", true},
        {"end tag", make<KLDTDElementRead_Element>(), "</a>", true, "/a", ""},
        {"end tag with slash", make<KLDTDElementRead_Element>(), "</a/>", true, "/a", "", true},
        {"blanks around =", make<KLDTDElementRead_Element>(), "<a x = '1'>", false, "", ""},
        {"unquoted value", make<KLDTDElementRead_Element>(), "<a x=1>", false, "", ""},
        {"slash blank", make<KLDTDElementRead_Element>(), "<a / >", false, "", ""},
        {"digit first", make<KLDTDElementRead_Element>(), "<1>", false, "", ""},
        {"blank after </", make<KLDTDElementRead_Element>(), "</ a>", false, "", ""},
        {"declaration", make<KLDTDElementRead_Element>(), "<!x>", false, "", ""},
        {"unclosed quote", make<KLDTDElementRead_Element>(), "<a x='1>", false, "", ""},
        {"css html comment", make<KLDTDElementRead_WhitespaceCSSHTMLComment>(), "<!--p", true, "", "p"},
        {"css html comment closer", make<KLDTDElementRead_WhitespaceCSSHTMLCommentCloser>(), "-->p", true, "", "p"},
        {"css half closer", make<KLDTDElementRead_WhitespaceCSSHTMLCommentCloser>(), "--p", false, "", ""},
        {"css closer", make<KLDTDElementRead_CloserCSS>(), "}p", true, "}", "p"},
        {"css comment /*/", make<KLDTDElementRead_CommentCSS>(), "/*/ x */p", true, "/*/ x */", "p"},
        {"css comment /**/", make<KLDTDElementRead_CommentCSS>(), "/**/", true, "/**/", ""},
        {"unclosed css comment", make<KLDTDElementRead_CommentCSS>(), "/* x", false, "", ""},
        {"media query", make<KLDTDElementRead_MediaQueryCSS>(), "@media screen {p", true, "@media screen ", "p"},
        {"media query without {", make<KLDTDElementRead_MediaQueryCSS>(), "@import x;", false, "", ""},
        {"rule by id", make<KLDTDElementRead_RuleCSS>(), "#id .c {x", true, "#id .c ", "x"},
        {"rule by class", make<KLDTDElementRead_RuleCSS>(), ".c{", true, ".c", ""},
        {"rule by star", make<KLDTDElementRead_RuleCSS>(), "*{", true, "*", ""},
        {"rule over lines", make<KLDTDElementRead_RuleCSS>(), "p,\nq{", true, "p,\nq", ""},
        {"rule by colon", make<KLDTDElementRead_RuleCSS>(), ":hover{", false, "", ""},
        {"rule by bracket", make<KLDTDElementRead_RuleCSS>(), "[x]{", false, "", ""},
        {"property with ;", make<KLDTDElementRead_PropertyCSS>(), "color:red;x", true, "color:red;", "x"},
        {"property before }", make<KLDTDElementRead_PropertyCSS>(), "color: red \n}", true, "color: red", " \n}"},
        {"property at end", make<KLDTDElementRead_PropertyCSS>(), "color: red", false, "", ""},
        {"custom property", make<KLDTDElementRead_PropertyCSS>(), "--x: 1;", false, "", ""},
    };
    // A new token for each case; the failure branch checks that an attempt that does not match
    // consumes nothing.
    for (const Case& c : cases) {
        auto token = c.token();
        const Outcome outcome = runToken(*token, c.input);
        EXPECT_EQ(outcome.read, c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(outcome.text, c.text) << c.name;
            EXPECT_EQ(outcome.rest, c.rest) << c.name;
            EXPECT_EQ(outcome.selfClosed, c.selfClosed) << c.name;
        } else {
            EXPECT_EQ(outcome.rest, c.input) << c.name;
        }
    }
}

TEST(KLDTDElementRead, ElementTokenListsItsAttributes)
{
    KLDTDElementRead_Element token;
    // The y value holds '>' and single quotes inside double quotes, so neither the tag nor the
    // value may end there; z has no '=', and a line feed before '>' is allowed.
    const Outcome outcome = runToken(token, "<a x='1' y=\"2 > '3'\" z\n>");
    ASSERT_TRUE(outcome.read);
    // All three attributes are kept in the order they were written.
    ASSERT_EQ(outcome.attributes.size(), 3u);
    EXPECT_EQ(outcome.attributes[0].name, "x");
    EXPECT_EQ(outcome.attributes[0].value, "1");
    EXPECT_EQ(outcome.attributes[1].name, "y");
    EXPECT_EQ(outcome.attributes[1].value, "2 > '3'");
    // valueless tells an attribute written without '=' apart from one given an empty value.
    EXPECT_EQ(outcome.attributes[1].valueless, 0);
    EXPECT_EQ(outcome.attributes[2].name, "z");
    EXPECT_EQ(outcome.attributes[2].value, "");
    EXPECT_EQ(outcome.attributes[2].valueless, 1);
}

TEST(KLDTDElementRead, BadByteAfterATagNameRaisesIncompleteTag)
{
    // Once a tag name is read, a byte that cannot follow it (':', a blank after an end tag name, a
    // form feed) or the end of input throws instead of failing quietly, and the message names the
    // tag read so far, '/' included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a:b>", "incomplete tag 'a'"}, {"</a >", "incomplete tag '/a'"}, {"<a", "incomplete tag 'a'"},
        {"<a\f", "incomplete tag 'a'"},  {"</a", "incomplete tag '/a'"},
    };
    for (const auto& [input, message] : cases) {
        KLDTDElementRead_Element token;
        std::istringstream in(input);
        KLDTDElementReaderStream reader(in);
        // tryRead has to throw here; reaching ADD_FAILURE means it returned.
        try {
            token.tryRead(reader);
            ADD_FAILURE() << input;
        } catch (const KLException& e) {
            EXPECT_EQ(std::string(e.what()), message) << input;
        }
    }
}

TEST(KLDTDElementRead, CloserFlagsAndWhatTheyClose)
{
    KLDTDElementRead_Element element;
    // This passes unless the start tag both reads and calls itself a closer.
    EXPECT_FALSE(runToken(element, "<a>").read && element.isCloser());
    KLDTDElementRead_Element end;
    ASSERT_TRUE(runToken(end, "</div>").read);
    EXPECT_TRUE(end.isCloser());
    // closes compares the name exactly: case matters and a prefix does not match.
    EXPECT_TRUE(end.closes("div"));
    EXPECT_FALSE(end.closes("DIV"));
    EXPECT_FALSE(end.closes("di"));

    KLDTDElementRead_CloserCSS brace;
    // The brace reader becomes a closer only after reading '}', and then it closes any name.
    EXPECT_FALSE(brace.isCloser());
    ASSERT_TRUE(runToken(brace, "}").read);
    EXPECT_TRUE(brace.isCloser());
    EXPECT_TRUE(brace.closes("anything"));
    // The HTML comment closer is a closer even before it reads anything.
    EXPECT_TRUE(KLDTDElementRead_WhitespaceCSSHTMLCommentCloser().isCloser());
    EXPECT_FALSE(KLDTDElementRead_Text().isCloser());
    // hasAttributes depends on the token type, so it is checked on tokens that have read nothing.
    EXPECT_TRUE(KLDTDElementRead_Element().hasAttributes());
    EXPECT_FALSE(KLDTDElementRead_Comment().hasAttributes());
}

TEST(KLDTDElementRead, CloneStartsFresh)
{
    KLDTDElementRead_Element token;
    ASSERT_TRUE(runToken(token, "<a/>").read);
    // The source has just read a self-closed tag, yet the clone keeps only the type and tokenName,
    // with text empty and selfClosed false.
    const auto fresh = token.clone();
    EXPECT_EQ(fresh->tokenName, "xmlelement");
    EXPECT_EQ(fresh->text, "");
    EXPECT_FALSE(fresh->selfClosed);
    EXPECT_NE(dynamic_cast<KLDTDElementRead_Element*>(fresh.get()), nullptr);
}

TEST(KLDTDElementRead, NoTokenEverTakesTheEndOfInput)
{
    // Complete and cut-off inputs alike: every reader peeks before it takes.
    testing::internal::CaptureStderr();
    // The second half of the list repeats the first half cut short.
    for (const char* input : {"<a x='1'>", "<!-- c -->", "<?p?>", "word", "  ", "/* c */", "@m {", "p {", "a: b;",
                              "<a x='1", "<!-- c -", "<?p?", "/* c *", "@m", "p", "a: b", "<!DOCTYPE x", "</"}) {
        KLDTDElementRead_Element element;
        KLDTDElementRead_Comment comment;
        KLDTDElementRead_ProcInst procInst;
        KLDTDElementRead_Text text;
        KLDTDElementRead_WhitespaceText blanks;
        KLDTDElementRead_CommentCSS cssComment;
        KLDTDElementRead_MediaQueryCSS media;
        KLDTDElementRead_RuleCSS rule;
        KLDTDElementRead_PropertyCSS property;
        KLDTDElementRead_Doctype doctype;
        // Readers are fresh for each input, and their results are ignored; only stderr is checked.
        for (KLDTDElementRead* token : std::initializer_list<KLDTDElementRead*>{
                 &element, &comment, &procInst, &text, &blanks, &cssComment, &media, &rule, &property, &doctype})
            runToken(*token, input);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
