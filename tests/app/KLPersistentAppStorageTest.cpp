/*
 * Checks KLPersistentAppStorage: template expansion with globals, commands, nesting and a size
 * bound; project variables; option and project listing; opening, reloading and closing project
 * databases; project directory creation; and page copies. The fixture moves each test into a fresh
 * KLTestFolder and restores the previous working directory afterwards, since the store finds
 * "<name>.xml" and "<name>_projects/..." relative to it. writeDemoStore writes duplicate and
 * incomplete entries on purpose, so the tests can see which ones survive reading. Messages the
 * store prints are captured with gtest's stdout and stderr capture, each capture paired with its
 * Get call.
 */
#include "app/KLPersistentAppStorage.h"

#include "core/KLException.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh working directory, since the store keeps its
// files relative to it.
class KLPersistentAppStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old directory is saved first, so TearDown can return to it and the next test does
        // not run inside this folder.
        old_ = fs::current_path();
        fs::current_path(folder_.path());
    }
    void TearDown() override { fs::current_path(old_); }
    static void write(const fs::path& path, const std::string& content)
    {
        // Nested paths such as the project file under demo_projects get their folders made; a bare
        // name like "demo.xml" has no parent to make.
        if (path.has_parent_path())
            fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the store reads it.
        std::ofstream(path) << content;
    }
    // A store file "demo.xml" with the project "alpha" kept in "alphadir".
    static void writeDemoStore()
    {
        // Two 'colour' options, of which the later 'blue' is kept; 'size' has no value and reads
        // as ""; the unnamed option is dropped. Of the projects, the empty name is dropped, only
        // alpha has a projectpath, and beta has none.
        write("demo.xml", "<kerbo><demo>"
                          "<options><option name='colour' value='red'/><option name='colour' value='blue'/>"
                          "<option name='size'/><option value='x'/></options>"
                          "<projects><project name='alpha' projectpath='alphadir'/><project name=''/>"
                          "<project name='beta'/></projects>"
                          "</demo></kerbo>");
        // The project file is found as "<app>_projects/<projectpath>/<project>.xml"; its variable
        // x is what shadows the global x.
        write("demo_projects/alphadir/alpha.xml",
              "<project><stringvariables><stringvariable name='x'>from project</stringvariable>"
              "</stringvariables></project>");
    }

    fs::path old_;
    KLTestFolder folder_{"kl_store"};
};

TEST_F(KLPersistentAppStorageTest, TemplatesExpandGlobalsCommandsAndNestedReferences)
{
    KLPersistentAppStorage store;
    store.setGlobalVariable("x", "X");
    store.setGlobalVariable("outer", "<[[x]]>");
    const std::pair<std::string, std::string> cases[] = {
        {"a[[x]]b", "aXb"},
        {"a[[missing]]b", "ab"},
        {"[[]]", ""},
        {"a[[x]]b[[x", "aXb[[x"},
        {"[[outer]]!", "<X>!"},
        {"[[!other(1)]]", "/* error */\n"},
        {"[[!linearanimation(.s,a,b,1,c,d,0)]]", ""},
    };
    for (const auto& [text, expected] : cases) {
        std::string expanded = text;
        // An empty project name means only globals apply.
        store.expandTemplate(expanded, "");
        EXPECT_EQ(expanded, expected) << text;
    }
    std::string css = "[[!linearanimation(.s,a,b,2,c,d,5)]]";
    store.expandTemplate(css, "");
    // With the arguments (…,2,…,5) instead of (…,1,…,0), the command's output starts with the rule
    // ".s0 {".
    EXPECT_EQ(css.rfind(".s0 {\n", 0), 0u) << css;

    // Once removed, a global expands to nothing, like one that was never set.
    store.removeGlobalVariable("x");
    std::string removed = "[[x]]";
    store.expandTemplate(removed, "");
    EXPECT_EQ(removed, "");
}

TEST_F(KLPersistentAppStorageTest, SelfReferencesStopAtTheBound)
{
    KLPersistentAppStorage store;
    store.setGlobalVariable("loop", "[[loop]]");
    store.setGlobalVariable("grow", "x[[grow]][[grow]]");
    // "loop" expands to itself, so expansion stops and the text stays unchanged. "grow" doubles on
    // every round, so the result is cut off at maxExpandedSize with a reference still unexpanded.
    std::string loop = "a[[loop]]b";
    store.expandTemplate(loop, "");
    EXPECT_EQ(loop, "a[[loop]]b");
    std::string grow = "[[grow]]";
    store.expandTemplate(grow, "");
    EXPECT_LE(grow.size(), KLPersistentAppStorage::maxExpandedSize);
    EXPECT_NE(grow.find("[[grow]]"), std::string::npos);
}

TEST_F(KLPersistentAppStorageTest, ProjectVariablesShadowGlobalsOnlyWhileTheProjectIsOpen)
{
    writeDemoStore();
    KLPersistentAppStorage store;
    store.load("demo");
    store.setGlobalVariable("x", "global");
    ASSERT_TRUE(store.openProject("alpha", false));

    // openProject alone does not make the project's variables visible; openProjectDatabase does.
    std::string text = "[[x]]";
    store.expandTemplate(text, "alpha");
    EXPECT_EQ(text, "global") << "not open yet";

    auto database = store.openProjectDatabase("alpha", "me");
    ASSERT_TRUE(database);
    text = "[[x]]";
    store.expandTemplate(text, "alpha");
    EXPECT_EQ(text, "from project");
    text = "[[x]]";
    // Shadowing applies only when expanding for the same project name.
    store.expandTemplate(text, "other");
    EXPECT_EQ(text, "global");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Closing prints "closing alpha" to stdout and a blocked-write notice to stderr; afterwards
    // the global is seen again.
    store.closeProject("alpha", "me");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "closing alpha\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("to disk is blocked!!"), std::string::npos);
    text = "[[x]]";
    store.expandTemplate(text, "alpha");
    EXPECT_EQ(text, "global");
}

TEST_F(KLPersistentAppStorageTest, OptionsAndProjectsOfTheSelectedApplication)
{
    writeDemoStore();
    KLPersistentAppStorage store;
    std::list<std::string> projects;
    std::map<std::string, std::string> options;
    // Before load no application is selected, so listing throws.
    EXPECT_THROW(store.listProjects(projects), KLException);
    EXPECT_THROW(store.readOptions(options), KLException);

    store.load("demo");
    store.listProjects(projects);
    EXPECT_EQ(projects, (std::list<std::string>{"alpha", "beta"}));
    store.readOptions(options);
    EXPECT_EQ(options, (std::map<std::string, std::string>{{"colour", "blue"}, {"size", ""}}));

    EXPECT_FALSE(store.openProject("", false));
    EXPECT_FALSE(store.openProject("gamma", false)) << "not listed";
    // beta is listed but has no projectpath, and without create no path is made for it.
    EXPECT_FALSE(store.openProject("beta", false)) << "no project path without create";
}

TEST_F(KLPersistentAppStorageTest, UnknownProjectsAreNotFound)
{
    KLPersistentAppStorage store;
    // Selected but not loaded, so the store knows no projects at all.
    store.selectApplication("demo");
    for (int reload = 0; reload < 2; ++reload) {
        try {
            if (reload)
                store.reloadProjectDatabase("x", "me");
            else
                store.openProjectDatabase("x", "me");
            FAIL() << "no exception";
        } catch (const KLException& error) {
            // The message text is compared exactly as the store builds it.
            EXPECT_STREQ(error.what(), "project xnot found");
        }
    }
}

TEST_F(KLPersistentAppStorageTest, ReloadRaisesInsteadOfEndingTheProcessAndKeepsOldDatabasesAlive)
{
    writeDemoStore();
    KLPersistentAppStorage store;
    store.load("demo");
    ASSERT_TRUE(store.openProject("alpha", false));
    std::shared_ptr<KLXMLDatabase> first = store.openProjectDatabase("alpha", "u1");
    // Reloading hands out a new database that knows only the reloading user; the shared_ptr keeps
    // the replaced one usable.
    std::shared_ptr<KLXMLDatabase> second = store.reloadProjectDatabase("alpha", "u2");
    EXPECT_NE(first, second);
    EXPECT_EQ(first->stringVariable("x", ""), "from project") << "the replaced database still works";
    EXPECT_EQ(second->users(), (std::set<std::string>{"u2"}));

    store.closeProject("alpha", "u2");
    // Rewrites alpha's file with broken XML, so the next reload fails while reading it.
    write("demo_projects/alphadir/alpha.xml", "<project><broken></project>");
    testing::internal::CaptureStdout();
    // The read failure comes back as a KLException after the reload's progress output.
    EXPECT_THROW(store.reloadProjectDatabase("alpha", "u3"), KLException);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("reading DB again\n%%%%%%%%%%**************%%%%%%%%%%%%%%%%%%%%%%%% no config was found"),
              std::string::npos)
        << printed;
}

TEST_F(KLPersistentAppStorageTest, ProjectDirectoriesAreMadeLevelByLevelBelowTheProjectsFolder)
{
    KLPersistentAppStorage store;
    store.selectApplication("demo");
    std::string directory;
    testing::internal::CaptureStdout();
    // A relative name is placed under "./demo_projects/"; without create a missing directory gives
    // false and leaves the output string empty.
    EXPECT_FALSE(store.projectDirectory("a/b", directory, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*#*#*#* a/b\ncsd: ./demo_projects/a/b\n");
    EXPECT_TRUE(directory.empty());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.projectDirectory("a/b", directory, true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(directory, "./demo_projects/a/b");
    EXPECT_TRUE(fs::is_directory("demo_projects/a/b"));

    testing::internal::CaptureStdout();
    // A path already under the projects folder, or an absolute one, is used as it stands: the
    // second call yields the absolute path itself.
    EXPECT_TRUE(store.projectDirectory("./demo_projects/a", directory, false));
    EXPECT_TRUE(store.projectDirectory((folder_ / "demo_projects").string(), directory, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(directory, (folder_ / "demo_projects").string());
}

TEST_F(KLPersistentAppStorageTest, OpenProjectWithCreateRecordsThePathAndMapsReadErrors)
{
    writeDemoStore();
    KLPersistentAppStorage store;
    store.load("demo");
    testing::internal::CaptureStdout();
    try {
        // With create, the directory demo_projects/beta is made before the missing project file
        // makes the read fail with the mapped message.
        store.openProject("beta", true);
        FAIL() << "no exception";
    } catch (const KLException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("closing on catch... with no config was found - ", 0), 0u)
            << error.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory("demo_projects/beta"));
    // The dotted path reads the first matching project, so recording beta's path leaves alpha's
    // value here.
    EXPECT_EQ(store.getAttribute("demo.projects.project.projectpath", ""), "alphadir")
        << "the first project keeps its path";
}

TEST_F(KLPersistentAppStorageTest, SelectingNeedsExactlyOneKerboElement)
{
    // A second kerbo element nested in the first makes load throw, and so does a file with none.
    write("two.xml", "<kerbo><kerbo/></kerbo>");
    KLPersistentAppStorage store;
    EXPECT_THROW(store.load("two"), KLException);
    write("none.xml", "<other/>");
    KLPersistentAppStorage none;
    EXPECT_THROW(none.load("none"), KLException);
    KLPersistentAppStorage fresh;
    // selectApplication on an empty store creates the application element, which findAllElements
    // then finds once.
    fresh.selectApplication("app");
    EXPECT_TRUE(fresh.applicationSelected());
    KLXMLGenericElement::GenericList apps;
    fresh.findAllElements("app", apps);
    EXPECT_EQ(apps.size(), 1u);
}

TEST_F(KLPersistentAppStorageTest, PageCopiesOwnTheirBuffers)
{
    KLAppPage page;
    page.text = "plain";
    // pageText gives text while there is no buffer and the buffer's contents once there is one.
    EXPECT_EQ(page.pageText(), "plain");
    page.buffer = std::make_unique<KLTextBuffer>(16);
    page.buffer->append("buffered", 8);
    page.value = 7;
    // The copy gets its own buffer: the "!" appended to the original afterwards does not reach it.
    KLAppPage copy = page;
    page.buffer->append("!", 1);
    EXPECT_EQ(copy.pageText(), "buffered");
    EXPECT_EQ(page.pageText(), "buffered!");

    KLPersistentAppStorage store;
    store.setPages({{"p", copy}});
    EXPECT_EQ(store.pageValue("p"), 7);
    // An unknown page reads as value 0.
    EXPECT_EQ(store.pageValue("q"), 0);
    EXPECT_EQ(store.pages().at("p").pageText(), "buffered");
}

} // namespace
