// Routing decisions over a real folder: which paths run, which are sent and
// which are refused, including paths that try to leave the folder.
#include "network/site/KLRequestRouter.h"

#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Action = KLRequestRouter::Action;

namespace {

class KLRequestRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_ = top_ / "site";
        fs::create_directories(site_ / "sub");
        fs::create_directories(site_ / "cgi-bin");
        fs::create_directories(site_ / "x" / "cgi-bin");
        for (const char* name : {"index.php", "index.html", "a.php", "a.PHP", ".hidden", "x/cgi-bin/y", "cgi-bin/prog",
                                 "privkey.pem", "kerbolan.xml", "sub/b.txt"}) {
            write(name, "data");
        }
        write("a.html", "hello");
        std::ofstream(top_ / "outside.txt") << "secret";
        fs::create_symlink(top_ / "outside.txt", site_ / "link-out");
        fs::create_symlink("/bin/sh", site_ / "cgi-bin" / "escape");
        fs::create_symlink("../a.html", site_ / "cgi-bin" / "static-link");
        fs::create_symlink("../privkey.pem", site_ / "sub" / "key");
        fs::create_symlink("..", site_ / "sub" / "up");
        fs::create_symlink("sub", site_ / "alias");
        fs::create_symlink("a.html", site_ / "link-in");
        ASSERT_EQ(std::system(("mkfifo " + (site_ / "fifo").string()).c_str()), 0);
    }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((site_ / name).parent_path());
        std::ofstream(site_ / name) << text;
    }

    KLRequestRouter router() const
    {
        return KLRequestRouter(site_.string(), {(site_ / "privkey.pem").string(), (site_ / "kerbolan.xml").string()});
    }
    std::string real(const std::string& name) const { return fs::canonical(site_ / name).string(); }

    KLTestFolder folder_{"klroute"};
    fs::path top_ = folder_.path();
    fs::path site_;
};

TEST_F(KLRequestRouterTest, PathsAreRoutedAsTheFolderHoldsThem)
{
    struct Case {
        std::string path;
        Action action;
        std::string file; // relative to the site; empty for not found
    };
    const Case cases[] = {
        {"/", Action::RunPhp, "index.php"},
        {"/a.html", Action::SendFile, "a.html"},
        {"/A.HTML", Action::NotFound, ""},
        {"/a.php", Action::RunPhp, "a.php"},
        {"/a.PHP", Action::SendFile, "a.PHP"},
        {"/sub", Action::AddSlash, ""},
        {"/sub/b.txt", Action::SendFile, "sub/b.txt"},
        {"/x/cgi-bin/y", Action::SendFile, "x/cgi-bin/y"},
        {"/alias/b.txt", Action::SendFile, "sub/b.txt"}, // links inside the folder are followed
        {"/link-in", Action::SendFile, "a.html"},
        {"/sub/b.txt/c", Action::NotFound, ""},
        {"/cgi-bin/prog", Action::RunCgi, "cgi-bin/prog"},
        {"/cgi-bin/missing.exe", Action::NotFound, ""},
        {"/missing.html", Action::NotFound, ""},
        {"/.hidden", Action::NotFound, ""},
        {"/./x", Action::NotFound, ""},
        {"", Action::NotFound, ""},
        // A run of slashes counts as one, as browsers request links written
        // with a doubled slash; every check sees the collapsed path.
        {"/sub//b.txt", Action::SendFile, "sub/b.txt"},
        {"//sub///deep//c.txt", Action::SendFile, "sub/deep/c.txt"},
        {"//", Action::RunPhp, "index.php"},
        {"//cgi-bin//prog", Action::RunCgi, "cgi-bin/prog"},
        {"/x//cgi-bin/y", Action::SendFile, "x/cgi-bin/y"}, // not the program folder
        {"//a.php", Action::RunPhp, "a.php"},
        {"//sub//", Action::NotFound, ""},        // a folder without index
        {"/sub/%2F/b.txt", Action::NotFound, ""}, // an encoded "/" stays refused
        {"//.hidden", Action::NotFound, ""},
        {"/sub//..//a.html", Action::NotFound, ""},
        {"//privkey.pem", Action::NotFound, ""},
        {"/sub//key", Action::NotFound, ""},
        {"//link-out", Action::NotFound, ""},
        {"//cgi-bin//escape", Action::NotFound, ""},
    };
    write("sub/deep/c.txt", "deep");
    KLRequestRouter r = router();
    for (const Case& c : cases) {
        auto d = r.route(c.path, {});
        EXPECT_EQ(d.action, c.action) << c.path;
        EXPECT_EQ(d.file, c.file.empty() ? "" : real(c.file)) << c.path;
    }
    EXPECT_EQ(r.route("/a.html", {}).size, 5);
    EXPECT_EQ(r.route("//cgi-bin//prog", {}).script, "/cgi-bin/prog");
    // The application is asked with the collapsed path.
    std::vector<std::string> asked;
    r.route("//p//q", [&asked](const std::string& page) {
        asked.push_back(page);
        return false;
    });
    EXPECT_EQ(asked, std::vector<std::string>{"p/q"});
}

// A folder is answered by its index, as the top folder is, only when named
// with its final "/"; without it the client is sent there, so that the
// page's relative links resolve inside the folder. Nothing is listed, and
// nothing below "cgi-bin/" is shown.
TEST_F(KLRequestRouterTest, FoldersAreAnsweredByTheirIndexOrSentToTheirSlash)
{
    write("page/index.html", "page");
    write("both/index.php", "<?php");
    write("both/index.html", "both");
    write("a b/index.html", "spaced");
    fs::create_directories(site_ / "odd" / "index.html");
    fs::create_directories(site_ / "empty");
    fs::create_directories(site_ / "cgi-bin" / "tools");
    write("cgi-bin/tools/index.html", "tools");
    struct Case {
        std::string path;
        Action action;
        std::string file;     // relative to the site; empty for none
        std::string script;   // RunPhp, RunCgi: the script's URL path
        std::string location; // AddSlash
    };
    const Case cases[] = {
        {"/page", Action::AddSlash, "", "", "/page/"},
        {"/page/", Action::SendFile, "page/index.html", "", ""},
        {"/both/", Action::RunPhp, "both/index.php", "/both/index.php", ""},
        {"/sub/", Action::NotFound, "", "", ""},   // no index: no listing either
        {"/empty/", Action::NotFound, "", "", ""}, // nothing at all
        {"/odd/", Action::NotFound, "", "", ""},   // an index.html that is a folder
        {"/odd/index.html", Action::AddSlash, "", "", "/odd/index.html/"},
        {"/a%20b", Action::AddSlash, "", "", "/a%20b/"}, // the path as it came
        {"/a%20b/", Action::SendFile, "a b/index.html", "", ""},
        {"/alias", Action::AddSlash, "", "", "/alias/"},
        {"/a.html/", Action::NotFound, "", "", ""},
        {"/missing/", Action::NotFound, "", "", ""},
        {"/", Action::RunPhp, "index.php", "/index.php", ""},
        {"/a.php", Action::RunPhp, "a.php", "/a.php", ""},
        {"/a.php/more", Action::NotFound, "", "", ""},
        {"/cgi-bin/prog", Action::RunCgi, "cgi-bin/prog", "/cgi-bin/prog", ""},
        {"/cgi-bin/prog/more", Action::NotFound, "", "", ""},
        {"/cgi-bin", Action::AddSlash, "", "", "/cgi-bin/"},
        {"/cgi-bin/", Action::NotFound, "", "", ""},
        {"/cgi-bin/tools", Action::AddSlash, "", "", "/cgi-bin/tools/"},
        {"/cgi-bin/tools/", Action::NotFound, "", "", ""},
    };
    KLRequestRouter r = router();
    for (const Case& c : cases) {
        auto d = r.route(c.path, {});
        EXPECT_EQ(d.action, c.action) << c.path;
        EXPECT_EQ(d.file, c.file.empty() ? "" : real(c.file)) << c.path;
        EXPECT_EQ(d.script, c.script) << c.path;
        EXPECT_EQ(d.location, c.location) << c.path;
        EXPECT_FALSE(d.action == Action::AddSlash && d.opened.isOpen()) << c.path;
    }
}

TEST_F(KLRequestRouterTest, PathsThatCouldLeaveTheFolderOrReachSecretsAreNotFound)
{
    const std::string hostile[] = {
        "/sub/../a.html", // ".." even where it would stay inside
        "/sub/../../outside.txt",
        "/cgi-bin/../../../../bin/sh",
        "/cgi-bin/../a.php",
        "//.hidden",
        "/sub//.hidden",
        "//privkey.pem",
        "/sub/.//../a.html",
        std::string("/a.php\0.txt", 11),
        std::string("/a.html\0.php", 12),
        "/a\x01.html",
        "/a.html\r\n",
        "/link-out",            // a symbolic link out of the folder
        "/cgi-bin/escape",      // a CGI link to a program elsewhere
        "/cgi-bin/static-link", // a CGI link to a file outside cgi-bin
        "/privkey.pem",
        "/kerbolan.xml",
        "/sub/key", // the key by another name
        "/sub/up",  // the folder itself through a link
        "/fifo",    // would block the server when opened
        "/..",
        "/sub/..",
    };
    KLRequestRouter r = router();
    for (const std::string& path : hostile) {
        EXPECT_EQ(r.route(path, [](const std::string&) { return false; }).action, Action::NotFound) << path;
    }
}

// The path is percent-decoded once before routing; the safety checks and the
// lookup see the decoded path, and hidden names are refused at any depth.
TEST_F(KLRequestRouterTest, PathsAreDecodedOnceAndCheckedAfterDecoding)
{
    write("a b.html", "spaced");
    write("100%.txt", "percent");
    write("sub/.env", "secret");
    write("sub/.git/config", "secret");
    write("sub/.well/x.txt", "hidden folder");
    struct Case {
        std::string path;
        Action action;
        std::string file; // relative to the site; empty for not found
    };
    const Case cases[] = {
        {"/a%20b.html", Action::SendFile, "a b.html"},
        {"/%61.html", Action::SendFile, "a.html"},
        {"/100%25.txt", Action::SendFile, "100%.txt"},
        {"/cgi%2Dbin/prog", Action::RunCgi, "cgi-bin/prog"},
        {"/%2E/a.html", Action::NotFound, ""},        // a "." segment
        {"/sub/%2e%2e/a.html", Action::NotFound, ""}, // a ".." segment
        {"/%2e%2e/outside.txt", Action::NotFound, ""},
        {"/%2ehidden", Action::NotFound, ""},
        {"/sub%2Fb.txt", Action::NotFound, ""}, // an encoded "/"
        {"/sub%2fb.txt", Action::NotFound, ""},
        {"/a.html%00.txt", Action::NotFound, ""}, // an encoded NUL
        {"/a%0a.html", Action::NotFound, ""},     // a control byte
        {"/sub/%2Fb.txt", Action::NotFound, ""},
        {"/privkey%2epem", Action::NotFound, ""}, // protected, however spelt
        {"/100%.txt", Action::NotFound, ""},      // not an escape
        {"/a%2", Action::NotFound, ""},
        {"/a%zz.html", Action::NotFound, ""},
        {"/sub/.env", Action::NotFound, ""}, // hidden at any depth
        {"/sub/.git/config", Action::NotFound, ""},
        {"/sub/.well/x.txt", Action::NotFound, ""},
        {"/sub/%2eenv", Action::NotFound, ""},
    };
    KLRequestRouter r = router();
    for (const Case& c : cases) {
        auto d = r.route(c.path, {});
        EXPECT_EQ(d.action, c.action) << c.path;
        EXPECT_EQ(d.file, c.file.empty() ? "" : real(c.file)) << c.path;
    }
    // The application is asked with the decoded path.
    std::vector<std::string> asked;
    r.route("/p%20q", [&asked](const std::string& page) {
        asked.push_back(page);
        return false;
    });
    EXPECT_EQ(asked, std::vector<std::string>{"p q"});
}

// The media type follows the name asked for: a link's own name decides.
TEST_F(KLRequestRouterTest, FilesCarryTheMediaTypeOfTheirName)
{
    KLRequestRouter r = router();
    EXPECT_EQ(r.route("/a.html", {}).mediaType, "text/html");
    EXPECT_EQ(r.route("/sub/b.txt", {}).mediaType, "text/plain");
    EXPECT_EQ(r.route("/link-in", {}).mediaType, "application/octet-stream");
}

TEST_F(KLRequestRouterTest, ApplicationPagesComeBeforeFilesButAfterTheSafetyChecks)
{
    KLRequestRouter r = router();
    std::vector<std::string> asked;
    auto hasPage = [&asked](const std::string& page) {
        asked.push_back(page);
        return true;
    };
    auto d = r.route("/a.html", hasPage);
    EXPECT_EQ(d.action, Action::ServePage);
    EXPECT_EQ(d.page, "a.html");
    EXPECT_EQ(r.route("/.x", hasPage).action, Action::NotFound);
    EXPECT_EQ(r.route("/p/../q", hasPage).action, Action::NotFound);
    EXPECT_EQ(asked, std::vector<std::string>{"a.html"});
    // The start page is not an application page.
    EXPECT_EQ(r.route("/", hasPage).action, Action::RunPhp);
}

TEST_F(KLRequestRouterTest, StartPageFallsBackToIndexHtmlAndThenToNotFound)
{
    fs::remove(site_ / "index.php");
    KLRequestRouter r = router();
    auto d = r.route("/", {});
    EXPECT_EQ(d.action, Action::SendFile);
    EXPECT_EQ(d.file, real("index.html"));
    fs::remove(site_ / "index.html");
    EXPECT_EQ(r.route("/", {}).action, Action::NotFound);
}

TEST_F(KLRequestRouterTest, EmptyBaseDirectoryRoutesNothing)
{
    KLRequestRouter r("", {});
    EXPECT_EQ(r.route("/", {}).action, Action::NotFound);
    EXPECT_EQ(r.route("/a.html", {}).action, Action::NotFound);
}

// A file to send comes with the file itself open, so it is not looked up
// again: whether it was reached directly or through a link, the descriptor is
// the file that was checked, and the size is what it holds.
TEST_F(KLRequestRouterTest, FilesToSendAreHandedOverOpen)
{
    KLRequestRouter r = router();
    for (const char* path : {"/a.html", "/link-in", "/alias/b.txt"}) {
        // A first time opened, then from what was kept (small files as
        // their bytes, as read from the descriptor that was checked).
        for (int time = 0; time < 2; ++time) {
            auto d = r.route(path, {});
            ASSERT_EQ(d.action, Action::SendFile) << path;
            const auto named = klplatform::pathStatus(d.file);
            ASSERT_TRUE(named) << path;
            EXPECT_EQ(named->size, d.size) << path;
            if (d.bytes) {
                EXPECT_FALSE(d.opened.isOpen()) << path;
                EXPECT_EQ(*d.bytes, path == std::string("/alias/b.txt") ? "data" : "hello") << path;
                continue;
            }
            ASSERT_TRUE(d.opened.isOpen()) << path;
            const auto opened = klplatform::descriptorStatus(d.opened.get());
            ASSERT_TRUE(opened) << path;
            EXPECT_EQ(opened->inode, named->inode) << path;
            EXPECT_EQ(opened->size, d.size) << path;
        }
    }
    // Scripts are run by name: nothing is held open for them.
    EXPECT_FALSE(r.route("/a.php", {}).opened.isOpen());
    EXPECT_FALSE(r.route("/cgi-bin/prog", {}).opened.isOpen());
}

// The key may be written after the server started (and linked to from the
// folder): it is never served, by its own name or by any link, while the
// files around it still are.
TEST_F(KLRequestRouterTest, ProtectedFilesThatAppearLaterAreNeverServed)
{
    fs::remove(site_ / "privkey.pem");
    fs::remove(site_ / "kerbolan.xml");
    KLRequestRouter r = router();
    EXPECT_EQ(r.route("/a.html", {}).action, Action::SendFile);
    EXPECT_EQ(r.route("/privkey.pem", {}).action, Action::NotFound);

    write("privkey.pem", "-----BEGIN PRIVATE KEY-----");
    fs::create_hard_link(site_ / "privkey.pem", site_ / "sub" / "hard.txt");
    fs::create_symlink("privkey.pem", site_ / "soft.txt");
    fs::create_symlink(site_ / "privkey.pem", site_ / "absolute.txt");
    // An earlier served file renamed into the configuration file's place.
    write("old.txt", "<kerbolan/>");
    EXPECT_EQ(r.route("/old.txt", {}).action, Action::SendFile);
    fs::create_hard_link(site_ / "old.txt", site_ / "kerbolan.xml");
    for (const char* path :
         {"/privkey.pem", "/sub/hard.txt", "/soft.txt", "/absolute.txt", "/sub/key", "/old.txt", "/kerbolan.xml"}) {
        EXPECT_EQ(r.route(path, {}).action, Action::NotFound) << path;
    }
    EXPECT_EQ(r.route("/a.html", {}).action, Action::SendFile);
    EXPECT_EQ(r.route("/sub/b.txt", {}).action, Action::SendFile);
}

// With no descriptor left, a file that is there cannot be sent now: that is
// a passing shortage, not a missing file. Missing and protected files stay
// not found.
TEST_F(KLRequestRouterTest, FilesThatCannotBeOpenedForWantOfDescriptorsAreUnavailable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor; the sanitizer runtime needs some too";
#endif
    namespace P = klplatform;
    KLRequestRouter r = router();
    const long previous = P::setDescriptorLimit(256);
    std::vector<int> filler;
    for (int fd; (fd = P::duplicateAtLeast(0, 0)) >= 0;)
        filler.push_back(fd);
    struct Case {
        std::string path;
        Action action;
    };
    const Case cases[] = {
        {"/a.html", Action::Unavailable},    {"/link-in", Action::Unavailable},  {"/", Action::RunPhp},
        {"/missing.html", Action::NotFound}, {"/privkey.pem", Action::NotFound}, {"/link-out", Action::NotFound},
    };
    std::vector<Action> found;
    for (const Case& c : cases)
        found.push_back(r.route(c.path, {}).action);
    for (int fd : filler)
        P::closeDescriptor(fd);
    P::setDescriptorLimit(previous);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(found[i], cases[i].action) << cases[i].path;
    EXPECT_EQ(r.route("/a.html", {}).action, Action::SendFile);
}

// A folder that appears only after the start is looked up by name on every
// request (no folder is held open for it), with the same checks.
TEST_F(KLRequestRouterTest, FolderMadeAfterTheStartIsServedWithTheSameChecks)
{
    const fs::path later = top_ / "later";
    KLRequestRouter r(later.string(), {(later / "privkey.pem").string()});
    EXPECT_EQ(r.route("/a.html", {}).action, Action::NotFound);
    fs::create_directories(later);
    std::ofstream(later / "a.html") << "hello";
    std::ofstream(later / "privkey.pem") << "secret";
    fs::create_symlink(top_ / "outside.txt", later / "link-out");
    fs::create_symlink("privkey.pem", later / "key-link");
    auto d = r.route("/a.html", {});
    EXPECT_EQ(d.action, Action::SendFile);
    EXPECT_TRUE(d.opened.isOpen());
    EXPECT_EQ(d.size, 5);
    for (const char* path : {"/privkey.pem", "/key-link", "/link-out"})
        EXPECT_EQ(r.route(path, {}).action, Action::NotFound) << path;
}

TEST_F(KLRequestRouterTest, FileThatCannotBeReadIsNotFound)
{
    fs::permissions(site_ / "a.html", fs::perms::none);
    std::ifstream probe(site_ / "a.html");
    if (probe)
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_EQ(router().route("/a.html", {}).action, Action::NotFound);
}

} // namespace
