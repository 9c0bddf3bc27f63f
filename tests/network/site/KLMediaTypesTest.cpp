// The media type table: a mime.types list with the built-in table behind it,
// and the built-in table alone.
#include "network/site/KLMediaTypes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Tests KLMediaTypes, which maps a path's extension to a media type. A table is built either from
// a mime.types stream, with the built-in table answering extensions the stream does not name, or
// from the built-in table alone. Either falls back to application/octet-stream when no entry
// matches. Each case checks both tables on one path, so any difference shows what the list added.
// A second test bounds how much of a stream is read, and the last checks that system() hands back
// one shared table.
TEST(KLMediaTypes, ExtensionsGetTheirTypeFromTheListThenTheBuiltInTable)
{
    // The list mixes what the reader must tolerate: comment lines and trailing comments, tabs and
    // runs of spaces, a blank line, and entries lacking a / or a type before it, which add
    // nothing. It also has an extension named twice, where the first type wins, an uppercase
    // extension matched regardless of case, and a line whose odd token still leaves ok3 mapped.
    std::istringstream list("# comment line\n"
                            "text/html\t\thtml htm\n"
                            "\n"
                            "application/x-demo   demo DEMO2   # trailing comment\n"
                            "not-a-type   bad\n"
                            "/nosubtype   bad2\n"
                            "image/svg+xml svg svgz\n"
                            "text/x-first dup\n"
                            "text/x-second dup\n"
                            "application/x-weird we<ird ok3\n");
    const KLMediaTypes fromList(list);
    const KLMediaTypes builtIn;
    struct Case {
        const char* path;
        const char* fromList;
        const char* builtIn;
    };
    // Only text after the last dot in the final path component is matched: app.js.map gets json,
    // while .profile, name. and dir.html/file all get the fallback.
    const Case cases[] = {
        {"/srv/site/index.html", "text/html", "text/html"},
        {"PAGE.HTM", "text/html", "text/html"},
        {"a/b.demo", "application/x-demo", "application/octet-stream"},
        {"a/b.demo2", "application/x-demo", "application/octet-stream"},
        {"x.bad", "application/octet-stream", "application/octet-stream"},
        {"x.bad2", "application/octet-stream", "application/octet-stream"},
        {"x.dup", "text/x-first", "application/octet-stream"},
        {"x.ok3", "application/x-weird", "application/octet-stream"},
        {"pic.SVG", "image/svg+xml", "image/svg+xml"},
        // Not in the list: the built-in table answers.
        {"app.mjs", "text/javascript", "text/javascript"},
        {"app.js", "text/javascript", "text/javascript"},
        {"app.js.map", "application/json", "application/json"},
        {"style.css", "text/css", "text/css"},
        {"mod.wasm", "application/wasm", "application/wasm"},
        {"f.woff2", "font/woff2", "font/woff2"},
        {"p.jpeg", "image/jpeg", "image/jpeg"},
        {"i.ico", "image/vnd.microsoft.icon", "image/vnd.microsoft.icon"},
        {"data.json", "application/json", "application/json"},
        {"notes.txt", "text/plain", "text/plain"},
        // No extension, an unknown one, a leading dot only, a dot in a folder.
        {"README", "application/octet-stream", "application/octet-stream"},
        {"x.unknownext", "application/octet-stream", "application/octet-stream"},
        {"dir/.profile", "application/octet-stream", "application/octet-stream"},
        {"name.", "application/octet-stream", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromList.forPath(c.path), c.fromList) << c.path;
        EXPECT_EQ(builtIn.forPath(c.path), c.builtIn) << c.path;
    }
}

TEST(KLMediaTypes, AListIsReadOnlyUpToItsBound)
{
    // A long list is cut at the bound: lines past it are not read, and a
    // line longer than any real one is skipped.
    std::string text = "text/x-early early\n" + std::string(5000, 'x') + " huge\n";
    text += std::string(200, '#') + "\n";
    text += "text/x-late late\n";
    std::istringstream list(text);
    // Counting characters, the first three lines take 19 + 5006 + 201 = 5226, so the late line
    // would end at 5243, past the 5230 bound.
    const KLMediaTypes table(list, 5230);
    EXPECT_EQ(table.forPath("a.early"), "text/x-early");
    EXPECT_EQ(table.forPath("a.huge"), "application/octet-stream");
    EXPECT_EQ(table.forPath("a.late"), "application/octet-stream");
    // Extensions the cut list never reached still fall through to the built-in table.
    EXPECT_EQ(table.forPath("a.css"), "text/css");
}

TEST(KLMediaTypes, TheSystemTableKnowsTheWebTypes)
{
    const KLMediaTypes& table = KLMediaTypes::system();
    // Two calls must return the same object, not equal copies.
    EXPECT_EQ(&table, &KLMediaTypes::system());
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{{"a.html", "text/html"},
                                                                                     {"a.css", "text/css"},
                                                                                     {"a.mjs", "text/javascript"},
                                                                                     {"a.svg", "image/svg+xml"},
                                                                                     {"a.wasm", "application/wasm"},
                                                                                     {"a.png", "image/png"}}) {
        EXPECT_EQ(table.forPath(path), type) << path;
    }
}

} // namespace
