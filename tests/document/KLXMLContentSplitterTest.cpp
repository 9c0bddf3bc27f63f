// Tests of the parse loop: trees built under each DTD (shown by writing them
// back), the error messages with their lines, ownership of nodes on failures,
// the DTD switch into and out of style sheets, and the nesting limit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/KLException.h"
#include "document/KLDTDElementReaderStream.h"
#include "document/KLXMLContentSplitter.h"
#include "document/KLXMLGenericElement.h"

namespace {

// The top-level nodes written back one after another, or "error: " and the message.
std::string parseAndWrite(const std::string& input, const std::string& dtd)
{
    // Each call reads from its own stream and reader.
    std::istringstream in(input);
    KLDTDElementReaderStream reader(in);
    try {
        KLXMLGenericElement* root = reader.parse(dtd);
        std::ostringstream out;
        // The root from parse serves only as a container: its children are the top-level nodes,
        // written with no separator between them.
        for (std::size_t i = 0; i < root->childCount(); ++i)
            root->childAt(i)->write(out);
        return out.str();
    } catch (const KLException& e) {
        return std::string("error: ") + e.what();
    }
}

struct Case {
    const char* dtd;
    std::string input;
    std::string expected;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(parseAndWrite(c.input, c.dtd), c.expected) << c.dtd << ": " << c.input;
}

} // namespace

TEST(KLXMLContentSplitter, XmlReadsIntoTreesThatWriteBack)
{
    // Single quotes become double, a name with no value gets true, and a repeated name keeps its
    // last value. Elements still open at the end of input are closed and written with newlines.
    // Other bytes and CR LF pass through unchanged.
    runCases({
        {"xml", "<?xml version='1.0'?>\n<kerbolan>\n <kerbolanserver port='8000'/>\n</kerbolan>",
         "<?xml version='1.0'?>\n<kerbolan>\n <kerbolanserver port=\"8000\" />\n</kerbolan>"},
        {"xml", "<a>hello world</a>", "<a>hello world</a>"},
        {"xml", "<a x='1' y='2 > 3' z>t</a>", "<a x=\"1\" y=\"2 > 3\" z=\"true\">t</a>"},
        {"xml", "<a x='1' x='2'/>", "<a x=\"2\" />"},
        {"xml", "<!-- c --><a>&lt;</a>", "<!-- c --><a>&lt;</a>"},
        {"xml", "<a><b>", "<a>\n<b />\n</a>"},
        {"xml", "<a>\xff</a>", "<a>\xff</a>"},
        {"xml", "", ""},
        {"xml", "\r\n<a/>\r\n", "\r\n<a />\r\n"},
    });
}

TEST(KLXMLContentSplitter, ErrorsNameTheProblemAndTheLine)
{
    // Lines count from 1 by the newlines read so far. An unquoted value gives a generic reading
    // error with two blanks before around, a closing tag with nothing open names the top marker,
    // and the empty DTD message carries no line.
    runCases({
        {"xml", "<a><b></a>", "error: wrong closing tag '/a' instead '/b' around line 1"},
        {"xml", "</a>", "error: wrong closing tag '/a' instead '/KLXMLContentSplitter::TOP' around line 1"},
        {"xml", "<a x=1>", "error: reading error  around line 1"},
        {"xml", "\n\n<a x=1>", "error: reading error  around line 3"},
        {"xml", "<a\f", "error: incomplete tag 'a' around line 1"},
        {"xml", "<a>\n</a >", "error: incomplete tag '/a' around line 2"},
        {"nosuch", "<a/>", "error: DTD 'nosuch' not defined around line 1"},
        {"", "<a/>", "error: DTD can't be empty"},
        // An unterminated comment takes the end of input and gives it back:
        // that must end in an error, never in a stray byte 0xFF of text.
        {"xml", "a<!--", "error: reading error  around line 1"},
        {"xml", "<a>b</a>\n<!-- x", "error: reading error  around line 2"},
        {"html", "<script>if (a < b) x();</script>", "error: reading error  around line 1"},
    });
}

TEST(KLXMLContentSplitter, StreamThatCannotBeReadIsAnError)
{
    std::ifstream missing("/nonexistent/for/sure.xml");
    KLDTDElementReaderStream reader(missing);
    try {
        reader.parse("xml");
        ADD_FAILURE() << "no exception";
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "error in stream around line 1");
    }
}

TEST(KLXMLContentSplitter, UnknownDtdMakesNoTableEntry)
{
    std::istringstream in("<a/>");
    KLDTDElementReaderStream reader(in);
    // The table size is taken before the failed lookup; a lookup that inserted a default entry
    // would grow it.
    const std::size_t dtds = reader.dtds().size();
    EXPECT_THROW(reader.parse("nosuch"), KLException);
    EXPECT_EQ(reader.dtds().count("nosuch"), 0u);
    EXPECT_EQ(reader.dtds().size(), dtds);
}

TEST(KLXMLContentSplitter, VoidElementsCloseBeforeTheNextToken)
{
    // Under html and xmlhtml, br, img, input and hr are closed at once. A matching </br> is
    // consumed without output. A br that ends its parent is followed by a newline before the end
    // tag, while one followed by text is not.
    runCases({
        {"html", "<br>text", "<br />text"},
        {"html", "<br><b>x</b>", "<br /><b>x</b>"},
        {"html", "<p>a<br></p>", "<p>a<br />\n</p>"},
        {"html", "<p>a<br></br>b</p>", "<p>a<br />b</p>"},
        {"html", "<img src='x.png'><img/>", "<img src=\"x.png\" /><img />"},
        {"xmlhtml", "<p><input name='n'> <hr></p>", "<p>\n<input name=\"n\" /> <hr />\n</p>"},
    });
}

TEST(KLXMLContentSplitter, StyleSheetsAreReadAsCss)
{
    // The style element gains type text/css. Each declaration inside a rule is rewritten as name:
    // value; with a final semicolon, while comments, selectors, at-rules and whitespace stay as
    // read.
    runCases({
        {"html", "<style>p{color:red;}</style>", "<style type=\"text/css\">p{color: red;}</style>"},
        {"html", "<style>\n p { color: red; }\n</style>", "<style type=\"text/css\">\n p { color: red; }\n</style>"},
        {"html", "<style>@media print { p {margin:0} }</style>",
         "<style type=\"text/css\">@media print { p {margin: 0;} }</style>"},
        {"html", "<style>/* c */ .a, #b{x:1}</style>", "<style type=\"text/css\">/* c */ .a, #b{x: 1;}</style>"},
        {"html", "<style><!-- p{color:red;} --></style>", "<style type=\"text/css\"><!-- p{color: red;} --></style>"},
    });
}

TEST(KLXMLContentSplitter, StyleEndTagReturnsToTheOuterDtd)
{
    std::istringstream in("<style>p{color:red;}</style>");
    KLDTDElementReaderStream reader(in);
    reader.parse("html");
    // The style end tag has to restore html, or the following p in the next check would be read as
    // CSS.
    EXPECT_EQ(reader.splitter().dtdName(), "html");
    EXPECT_EQ(parseAndWrite("<style>p{color:red;}</style><p>x</p>", "html"),
              "<style type=\"text/css\">p{color: red;}</style><p>x</p>");
}

TEST(KLXMLContentSplitter, NodesThatFailMidwayAreFreedOnce)
{
    // Under the leak checker: refused before linking (attribute errors) and
    // refused after linking (a child that its parent does not accept). The
    // message of the style attribute ends in a blank of its own.
    runCases({
        {"html", "<progress value='x'>", "error: invalid stod argument around line 1"},
        {"html", "<div style='a:b:c'>", "error: style syntax wrong at: >a:b:c<  around line 1"},
        {"html", "<style><b></b></style>", "error: must be an CSS element around line 1"},
        {"html", "<style>p{<i>}</style>", "error: reading error  around line 1"},
    });
}

TEST(KLXMLContentSplitter, NestingBeyondTheLimitIsRefused)
{
    std::string ok;
    // maxDepth opening tags still parse, and only the prefix is compared so the full expected
    // output need not be built.
    for (std::size_t i = 0; i < KLXMLContentSplitter::maxDepth; ++i)
        ok += "<a>";
    EXPECT_EQ(parseAndWrite(ok, "xml").substr(0, 6), "<a>\n<a");
    // One level more than maxDepth throws.
    EXPECT_EQ(parseAndWrite(ok + "<a>", "xml"), "error: elements nested too deeply around line 1");
}

TEST(KLXMLContentSplitter, TwoThreadsReadAtOnce)
{
    const std::string input = "<?xml version='1.0'?>\n<a x='1'><b>text</b><!-- c --><c/></a>";
    const std::string other = "<b>x</b>\n<!-- y --><c z='1'/>";
    std::vector<std::string> results(2);
    // The threads share nothing but the results vector, each writing its own slot. Each result
    // must equal a run made alone afterwards.
    std::thread first([&] {
        for (int i = 0; i < 50; ++i)
            results[0] = parseAndWrite(input, "xml");
    });
    std::thread second([&] {
        for (int i = 0; i < 50; ++i)
            results[1] = parseAndWrite(other, "xml");
    });
    first.join();
    second.join();
    EXPECT_EQ(results[0], parseAndWrite(input, "xml"));
    EXPECT_EQ(results[1], parseAndWrite(other, "xml"));
}
