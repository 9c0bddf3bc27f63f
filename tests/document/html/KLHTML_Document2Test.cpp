// HTML pages: the page root that makes its doctype, html, head and body on
// first use, the script and style tags, the JavaScript form of elements and
// the not-found page byte for byte.
#include "document/html/KLHTML_Document2.h"
#include "document/html/KLHTML_Doctype2.h"
#include "document/html/KLHTML_ErrorMsg404.h"
#include "document/html/KLHTMLTags.h"

#include "core/KLException.h"
#include "document/KLCSSProperty.h"
#include "document/KLCSSRule.h"
#include "document/KLXMLGenericText.h"

#include "support/KLDocumentWritten.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(KLHTML_Document2, NotFoundPageIsByteExact)
{
    // The arguments are the title, the body markup, the link target and the link text. The body
    // markup is written unescaped, followed by a br and the link.
    KLHTML_ErrorMsg404 page("Error 404 - not found",
                            "<h1>Error 404 - not found</h1>The requested page was not found or the project was "
                            "timed out.",
                            "/", "Startseite");
    EXPECT_EQ(writtenNode(page), "<!DOCTYPE html>\n"
                                 "<html>\n"
                                 "<head>\n"
                                 "<title>Error 404 - not found</title>\n"
                                 "</head>\n"
                                 "<body><h1>Error 404 - not found</h1>The requested page was not found or the "
                                 "project was timed out.<br />\n"
                                 "<a href=\"/\">Startseite</a>\n"
                                 "</body>\n"
                                 "</html>");

    // An empty target still produces an href attribute, with an empty value.
    KLHTML_ErrorMsg404 emptyTarget("t", "b", "", "l");
    EXPECT_NE(writtenNode(emptyTarget).find("<a href=\"\">l</a>"), std::string::npos);
}

// The HTTP and HTTPS servers build this page on their own threads at the
// same time; each page is a tree of its own (run under TSan).
TEST(KLHTML_Document2, NotFoundPagesAreBuiltOnSeveralThreadsAtOnce)
{
    // Each call builds and writes a page of its own. The lambda captures nothing, so the threads
    // share no page state.
    auto build = [] {
        KLHTML_ErrorMsg404 page("t", "b", "/", "l");
        return writtenNode(page);
    };
    const std::string expected = build();
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&result, &build] {
            for (int i = 0; i < 50; ++i)
                result = build();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, expected);
}

TEST(KLHTML_Document2, SectionsAreMadeOnFirstUseInPageOrder)
{
    KLHTML_Document2 fresh;
    // A fresh document writes nothing: the doctype and html appear only when asked for.
    EXPECT_EQ(writtenNode(fresh), "");

    KLHTML_Document2 rootOnly;
    KLHTML_html2* html = rootOnly.htmlRoot();
    // A second call returns the element created by the first instead of making another one.
    EXPECT_EQ(rootOnly.htmlRoot(), html);
    EXPECT_EQ(writtenNode(rootOnly), "<!DOCTYPE html>\n<html></html>");

    KLHTML_Document2 page;
    // The body is used before the head, yet the head is written first: sections are placed in page
    // order, not in the order of first use.
    page.appendToBody(new KLHTML_p2());
    EXPECT_NE(page.appendToHead(new KLHTML_title2("T")), nullptr);
    EXPECT_EQ(writtenNode(page), "<!DOCTYPE html>\n<html>\n<head>\n<title>T</title>\n</head>\n<body>\n<p></p>\n"
                                 "</body>\n</html>");

    KLHTML_Document2 handmade;
    // A doctype appended by hand is kept. htmlRoot then adds only the html element, with no second
    // doctype.
    handmade.appendChild(new KLHTML_Doctype2("html PUBLIC \"x\""));
    handmade.htmlRoot();
    EXPECT_EQ(writtenNode(handmade), "<!DOCTYPE html PUBLIC \"x\">\n<html></html>");
}

TEST(KLHTML_Document2, RefusesAnHtmlElementOfAnotherClass)
{
    KLHTML_Document2 page;
    // A generic element named "html" is not a KLHTML_html2. appendToBody finds it and throws
    // instead of creating its own root.
    page.appendChild(new KLXMLGenericElement("html", 1));
    auto br = std::make_unique<KLHTML_br2>(); // refused before linking: still ours
    try {
        page.appendToBody(br.get());
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "html element is not an HTML html element");
    }
}

TEST(KLHTML_Document2, ScriptWrapsItsContentInAScriptComment)
{
    KLHTML_script2 script;
    // The script's children are written between a "<!--" line and a "//-->" line.
    script.appendChild(new KLHTML_text2("TEXT"));
    EXPECT_EQ(writtenNode(script), "<script type=\"text/javascript\">\n<!--\nTEXT\n//-->\n</script>");
}

TEST(KLHTML_Document2, StyleTakesCssNodesAndKeepsARefusedChild)
{
    KLHTML_style2 style;
    auto* rule = new KLCSSRule("p");
    style.appendChild(rule);
    // The property is added after the rule is already in the style, and it is still written inside
    // the rule.
    rule->appendChild(new KLCSSProperty("color:red", false));
    style.appendChild(new KLXMLGenericText("\n"));
    auto* html = new KLHTML_text2("x");
    try {
        style.appendChild(html);
        ADD_FAILURE();
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "must be an CSS element");
    }
    // The refused child is still written, as the "x" after the newline shows.
    EXPECT_EQ(html->parent(), &style); // still owned by the tree (ASan: freed once)
    EXPECT_EQ(writtenNode(style), "<style type=\"text/css\">p{color: red;}\nx</style>");

    // Inside a style, "html" content is read as "css"; for an empty name the answer is "html".
    EXPECT_EQ(style.contentDtd("html"), "css");
    EXPECT_EQ(style.contentDtd(""), "html");
}

TEST(KLHTML_Document2, JavaScriptFormEscapesNamesValuesAndText)
{
    KLHTML_div2 div("a", false);
    div.appendChild(new KLHTML_text2("\""));
    // The JavaScript creates the element, sets each attribute, assigns the children's markup to
    // innerHTML and appends the element. The quote in the text is escaped with a backslash inside
    // the double-quoted string.
    EXPECT_EQ(div.toJavaScript(), "{\nvar newelem = document.createElement('div');\n"
                                  "newelem.setAttribute('id','a');\n"
                                  "newelem.innerHTML=\"\\\"\";\n"
                                  "document.appendChild(newelem);\n }");

    KLHTML_div2 hostile("x');alert(1);('", false);
    auto* inner = new KLHTML_span2();
    hostile.appendChild(inner);
    inner->addText("<img src=x onerror=alert(1)>");
    hostile.appendChild(new KLHTML_br2());
    const std::string script = hostile.toJavaScript();
    // Single quotes in the id are backslash-escaped inside the single-quoted setAttribute
    // arguments.
    EXPECT_NE(script.find("newelem.setAttribute('id','x\\');alert(1);(\\'');\n"), std::string::npos) << script;
    // In the innerHTML string, text children have < and > written as entities and sibling elements
    // are joined without newlines.
    EXPECT_NE(script.find("newelem.innerHTML=\"<span>&lt;img src=x onerror=alert(1)&gt;</span><br />\";"),
              std::string::npos)
        << script;
    // toHtml writes the same text unescaped and puts each child on its own line.
    EXPECT_EQ(hostile.toHtml(),
              "<div id=\"x');alert(1);('\">\n<span><img src=x onerror=alert(1)></span>\n<br />\n</div>");
}
