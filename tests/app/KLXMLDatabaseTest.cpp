/*
 * Tests KLXMLDatabase through dotted paths, in which a leading piece naming the base element may
 * be given or left out, and the last piece names an attribute. Further tests cover what happens
 * with no base element, reading files in place of the held tree, the refusal to write, and string
 * variables. InspectableDatabase exposes the held tree as markup and the base element, so a test
 * can compare whole trees before and after a failed read. Each test builds its own database, and
 * file tests write their input into a fresh KLTestFolder.
 */
#include "app/KLXMLDatabase.h"

#include "core/KLException.h"
#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Gives tests access to the tree the database holds.
class InspectableDatabase : public KLXMLDatabase {
public:
    using KLXMLDatabase::KLXMLDatabase;
    // Serializes the whole held document, so two results are equal only when the tree has not
    // changed between them.
    std::string markup()
    {
        std::ostringstream out;
        document()->write(out);
        return out.str();
    }
    // Exposes the protected base() so a test can check which element a read put in its place.
    KLXMLGenericElement* baseElement() const { return base(); }
};

TEST(KLXMLDatabaseTest, DottedPathsSetAndGetAttributes)
{
    struct Case {
        const char* path;
        const char* readBack; // path under which the value is then found, or null for "not set"
    };
    const Case cases[] = {
        {"kerbo.app.options.option", "app.options.option"}, // first piece finds the base itself
        {"app.x", "kerbo.app.x"},
        {"single", nullptr},          // one piece is refused
        {"kerbo.kerbo.y", "kerbo.y"}, // depth-1 lookup stays on the base
        {"a..b", "a..b"},             // an element with an empty name
        {"c.d.", "c.d"},              // no empty last piece
    };
    // A fresh database per case keeps elements made for one path from answering another path's
    // lookup.
    for (const Case& c : cases) {
        InspectableDatabase db("kerbo");
        // The value holds a double quote, so each read-back also shows it comes back unchanged
        // from an attribute.
        db.setAttribute(c.path, "v\"q");
        if (c.readBack)
            EXPECT_EQ(db.getAttribute(c.readBack, "default"), "v\"q") << c.path;
        else
            EXPECT_EQ(db.getAttribute(c.path, "default"), "default") << c.path;
    }
    // Both leading pieces of kerbo.kerbo.x resolve to the base, so only one element named kerbo
    // exists afterwards.
    InspectableDatabase db("kerbo");
    db.setAttribute("kerbo.kerbo.x", "1");
    KLXMLGenericElement::GenericList kerbos;
    db.findAllElements("kerbo", kerbos);
    EXPECT_EQ(kerbos.size(), 1u) << "no child named kerbo is created";
}

// An empty root name leaves no base element, so a set leaves nothing to read, a get gives the
// default, and path lookups throw.
TEST(KLXMLDatabaseTest, PathOperationsWithoutBaseElementFailOrGiveDefaults)
{
    KLXMLDatabase db("");
    db.setAttribute("a.b", "x");
    EXPECT_EQ(db.getAttribute("a.b", "d"), "d");
    std::string attribute;
    EXPECT_THROW(db.resolvePath("a.b", attribute, true), KLException);
    KLXMLGenericElement::GenericList list;
    EXPECT_THROW(db.findElements("a", list), KLException);
    EXPECT_THROW(db.findAllElements("a", list), KLException);
}

// The first call finds nothing and stores its default, so the second call's default is ignored.
TEST(KLXMLDatabaseTest, GetOrSetWritesTheDefaultBack)
{
    KLXMLDatabase db("kerbo");
    EXPECT_EQ(db.getOrSetAttribute("app.opt.v", "first"), "first");
    EXPECT_EQ(db.getOrSetAttribute("app.opt.v", "second"), "first");
    // The Locked variants read and write the same attributes as the plain calls.
    db.setAttributeLocked("app.opt.v", "third");
    EXPECT_EQ(db.getAttributeLocked("app.opt.v", ""), "third");
}

// A missing file is passed to the handler once with its full path, and then readFile throws.
TEST(KLXMLDatabaseTest, ReadingAMissingFileCallsTheHandlerOnceAndFails)
{
    KLTestFolder folder{"kl_xmldb"};
    const std::string path = (folder.path() / "missing.xml").string();
    KLXMLDatabase db("kerbo");
    int calls = 0;
    std::string seen;
    try {
        db.readFile(path, [&](const std::string& p) {
            ++calls;
            seen = p;
        });
        FAIL() << "no exception";
    } catch (const KLException& error) {
        // For a missing file, the message ends with the word with and a trailing space, and
        // nothing follows.
        EXPECT_EQ(std::string(error.what()), "no config was found - " + path + " with ");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, path);
}

TEST(KLXMLDatabaseTest, AMalformedFileLeavesTheTreeAsItWas)
{
    KLTestFolder folder{"kl_xmldb"};
    // The closing tag does not match the open one, so parsing fails partway through.
    const std::string path = folder.write("bad.xml", "<store><a x='1'></b></store>");
    InspectableDatabase db("kerbo");
    db.setAttribute("app.v", "kept");
    const std::string before = db.markup();
    try {
        db.readFile(path);
        FAIL() << "no exception";
    } catch (const KLException& error) {
        const std::string message = error.what();
        // The message keeps the missing-file prefix and adds the position where parsing stopped.
        EXPECT_EQ(message.rfind("no config was found - " + path + " with ", 0), 0u) << message;
        EXPECT_NE(message.find("around line"), std::string::npos) << message;
    }
    // The failed read must leave both the held tree and the root name as they were.
    EXPECT_EQ(db.markup(), before);
    EXPECT_EQ(db.rootName(), "kerbo");
}

TEST(KLXMLDatabaseTest, AValidFileReplacesTheBaseAndTheRootName)
{
    KLTestFolder folder{"kl_xmldb"};
    const std::string path =
        folder.write("good.xml", "<?xml version='1.0'?>\n<project><options mode='fast'/></project>\n");
    InspectableDatabase db("kerbo");
    db.readFile(path);
    EXPECT_EQ(db.rootName(), "project");
    EXPECT_EQ(db.baseElement()->name(), "project");
    EXPECT_EQ(db.getAttribute("project.options.mode", ""), "fast");
    // directory() is the folder of the file read, given with a trailing slash.
    EXPECT_EQ(db.directory(), folder.path().string() + "/");
}

TEST(KLXMLDatabaseTest, WritingIsBlockedAndReportedOnStandardError)
{
    KLTestFolder folder{"kl_xmldb"};
    const std::string path = (folder.path() / "out.xml").string();
    KLXMLDatabase db("kerbo");
    ::testing::internal::CaptureStderr();
    // writeFile returns false and prints one line to standard error instead of creating the file.
    EXPECT_FALSE(db.writeFile(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "writing: " + path + " to disk is blocked!!\n");
    EXPECT_FALSE(fs::exists(path));
}

TEST(KLXMLDatabaseTest, StringVariablesAreTheMarkupOfTheirContent)
{
    KLTestFolder folder{"kl_xmldb"};
    // Two variables share the name greeting, and the later check that the value starts with Hello
    // shows the first of them is used.
    const std::string path = folder.write("p.xml", "<project><stringvariables>"
                                                   "<stringvariable name='greeting'>Hello <b>world</b></stringvariable>"
                                                   "<stringvariable name='greeting'>second</stringvariable>"
                                                   "</stringvariables></project>");
    // An empty root name is allowed here because readFile replaces the base with the file's root
    // element.
    KLXMLDatabase db("");
    db.readFile(path);
    EXPECT_TRUE(db.hasStringVariable("greeting"));
    EXPECT_FALSE(db.hasStringVariable("other"));
    // The value is the markup of the content, so the inner b tag is kept rather than only its
    // text.
    const std::string value = db.stringVariable("greeting", "none");
    EXPECT_EQ(value.rfind("Hello ", 0), 0u) << value;
    EXPECT_NE(value.find("<b>"), std::string::npos) << value;
    EXPECT_NE(value.find("world"), std::string::npos) << value;
    EXPECT_EQ(db.stringVariable("other", "none"), "none");
}

} // namespace
