// Tests of the entry points readDocument and readXmlConfigValue; the
// configuration cases read real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/KLDocumentReader.h"
#include "document/KLXMLComplexElement.h"
#include "support/KLTestFolder.h"

namespace {

// Hands out its text one byte per refill, so that nothing is ever ready in
// advance (like a pipe that delivers slowly).
class TrickleBuffer : public std::streambuf {
public:
    explicit TrickleBuffer(std::string text) : text_(std::move(text)) {}

protected:
    // Each refill exposes exactly one byte of text_ as the get area and returns it, then eof after
    // the last byte; the area points into text_, so the buffer must outlive the stream that uses
    // it.
    int_type underflow() override
    {
        if (next_ >= text_.size())
            return traits_type::eof();
        char* at = &text_[next_++];
        setg(at, at, at + 1);
        return traits_type::to_int_type(*at);
    }

private:
    std::string text_;
    std::size_t next_ = 0;
};

std::string written(const KLXMLComplexElement& node)
{
    std::ostringstream out;
    // write is not const, so the const is cast away to call it.
    const_cast<KLXMLComplexElement&>(node).write(out);
    return out.str();
}

} // namespace

TEST(KLDocumentReader, ReadDocumentReturnsTheFirstElementDetached)
{
    // The input holds an XML declaration, the root and a second top-level element; only the root
    // comes back.
    std::istringstream in("<?xml version='1.0'?>\n<kerbolan>\n <kerbolanserver port='8000'/>\n</kerbolan>\n<b/>");
    std::string error = "untouched";
    std::unique_ptr<KLXMLComplexElement> element(readDocument(in, "xml", error));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->name(), "kerbolan");
    EXPECT_EQ(element->parent(), nullptr);
    // The three children are the text "\n ", the server element, and the text "\n".
    EXPECT_EQ(element->childCount(), 3u);
    // Attributes are written double-quoted, and a self-closed element ends with " />".
    EXPECT_EQ(written(*element), "<kerbolan>\n <kerbolanserver port=\"8000\" />\n</kerbolan>");
    // A successful read leaves the error text untouched.
    EXPECT_EQ(error, "untouched");
}

TEST(KLDocumentReader, ReadDocumentReportsFailuresThroughTheErrorText)
{
    std::string error = "untouched";
    // Empty input and input without any element both give null and leave the error untouched; only
    // a reading failure writes it.
    std::istringstream empty("");
    EXPECT_EQ(readDocument(empty, "xml", error), nullptr);
    EXPECT_EQ(error, "untouched");

    std::istringstream textOnly("just text");
    EXPECT_EQ(readDocument(textOnly, "xml", error), nullptr);
    EXPECT_EQ(error, "untouched");

    std::istringstream broken("<a><b></a>");
    EXPECT_EQ(readDocument(broken, "xml", error), nullptr);
    EXPECT_EQ(error, "wrong closing tag '/a' instead '/b' around line 1");

    std::ifstream missing("/nonexistent/for/sure.xml");
    EXPECT_EQ(readDocument(missing, "xml", error), nullptr);
    EXPECT_EQ(error, "error in stream around line 1");
}

TEST(KLDocumentReader, StreamsReadInBlocksOrByteByByteGiveTheSameTreeAndErrorLines)
{
    // Long enough that the input is read in many blocks and tokens straddle them.
    std::string document = "<list>\n";
    // The root gets 6001 children: 3000 items and 3001 text nodes of line feeds and blanks between
    // and around them.
    for (int i = 0; i < 3000; ++i)
        document += " <item n='" + std::to_string(i) + "'>some text<!-- c --></item>\n";
    const std::string good = document + "</list>";
    const std::string bad = document + "<bad x=1>";

    for (const std::string* input : {&good, &bad}) {
        std::istringstream whole(*input);
        TrickleBuffer trickle(*input);
        std::istream slow(&trickle);
        std::string wholeError;
        std::string slowError;
        std::unique_ptr<KLXMLComplexElement> fromWhole(readDocument(whole, "xml", wholeError));
        std::unique_ptr<KLXMLComplexElement> fromSlow(readDocument(slow, "xml", slowError));
        if (input == &good) {
            ASSERT_NE(fromWhole, nullptr) << wholeError;
            ASSERT_NE(fromSlow, nullptr) << slowError;
            EXPECT_EQ(fromWhole->childCount(), 6001u);
            EXPECT_TRUE(written(*fromWhole) == written(*fromSlow));
        } else {
            EXPECT_EQ(wholeError, "reading error  around line 3002");
            EXPECT_EQ(slowError, wholeError);
        }
    }
}

TEST(KLDocumentReader, ReadDocumentUnderHtmlReturnsTheDocumentNotTheDoctype)
{
    std::istringstream in("<!DOCTYPE html>\n<html><head><title>t</title></head><body>b</body></html>");
    std::string error;
    std::unique_ptr<KLXMLComplexElement> element(readDocument(in, "html", error));
    ASSERT_NE(element, nullptr) << error;
    EXPECT_EQ(element->name(), "html");
    // Under "html" the written form puts line feeds between elements that had none in the input,
    // but not inside title or body.
    EXPECT_EQ(written(*element), "<html>\n<head>\n<title>t</title>\n</head>\n<body>b</body>\n</html>");
}

TEST(KLDocumentReader, ConfigValuesComeFromTheLastSectionOrTheDefault)
{
    // Each case rewrites kerbolan.xml in one temporary folder and reads it again.
    KLTestFolder folder{"kl_docreader"};
    struct Case {
        const char* name;
        std::string content; // empty: no file at all
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sample", "<?xml version='1.0'?>\n<kerbolan>\n <kerbolanserver port='8000'/>\n</kerbolan>", "8000"},
        {"last section wins", "<kerbolan><kerbolanserver port='1'/><kerbolanserver port='2'/></kerbolan>", "2"},
        {"last section lacks the attribute",
         "<kerbolan><kerbolanserver port='1'/><kerbolanserver address='x'/></kerbolan>", "default"},
        {"nested kerbolan", "<kerbolan><kerbolan><kerbolanserver port='1'/></kerbolan></kerbolan>", "default"},
        {"section at depth 3", "<kerbolan><a><b><kerbolanserver port='3'/></b></a></kerbolan>", "3"},
        {"first kerbolan decides",
         "<x><kerbolan><kerbolanserver port='4'/></kerbolan></x><kerbolan><kerbolanserver port='5'/></kerbolan>", "4"},
        {"no section", "<kerbolan/>", "default"},
        {"unquoted value", "<kerbolan><kerbolanserver port=9000/></kerbolan>", "default"},
        {"empty file", "\n", "default"},
        {"crlf file", "<kerbolan>\r\n<kerbolanserver port='6'/>\r\n</kerbolan>\r\n", "6"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.write("kerbolan.xml", c.content);
        // Per the cases: the value comes from the last section under the first matching root, at
        // any depth; if that last section lacks the attribute, the section is nested inside a
        // second root, or the file cannot be read, the default comes back.
        EXPECT_EQ(readXmlConfigValue(path, "kerbolan", "kerbolan", "kerbolanserver", "port", "default"), c.expected)
            << c.name;
    }
    // A file that does not exist also gives the default.
    EXPECT_EQ(readXmlConfigValue((folder / "missing.xml").string(), "kerbolan", "kerbolan", "kerbolanserver", "port",
                                 "default"),
              "default");
}

TEST(KLDocumentReader, ConfigFileThatDoesNotParseIsReportedOnce)
{
    KLTestFolder folder{"kl_docreader"};
    const std::string broken = folder.write("kerbolan.xml", "<kerbolan>\n<kerbolanserver port=9000/>\n</kerbolan>");
    testing::internal::CaptureStderr();
    // A file that fails to parse prints one line with the path and the reader's error, then gives
    // the default.
    EXPECT_EQ(readXmlConfigValue(broken, "kerbolan", "kerbolan", "kerbolanserver", "port", "8000"), "8000");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error reading " + broken + ": reading error  around line 2, using defaults\n");

    testing::internal::CaptureStderr();
    readXmlConfigValue((folder / "missing.xml").string(), "kerbolan", "kerbolan", "kerbolanserver", "port", "8000");
    const std::string good = folder.write("good.xml", "<kerbolan><kerbolanserver port='1'/></kerbolan>");
    readXmlConfigValue(good, "kerbolan", "kerbolan", "kerbolanserver", "port", "8000");
    // A missing file and a good one print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
