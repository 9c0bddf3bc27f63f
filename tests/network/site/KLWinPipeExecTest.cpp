// Tests of the CGI runner with real children: the PHP interpreter and small
// /bin/sh programs that the tests write into a temporary folder.
#include "network/site/KLWinPipeExec.h"

#include "core/KLConsole.h"
#include "core/KLStringBuf.h"
#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformStopSignal.h"
#include "platform/KLPlatformTime.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gathers every unread byte of the buffer, from offset 0 with no upper bound on length, into one
// string so that output can be compared with plain text.
std::string unread(const KLStringBuf& buffer)
{
    std::string text;
    buffer.appendUnread(text, 0, UINT64_MAX);
    return text;
}

// Each test gets its own temporary folder, created by KLTestFolder with "klcgi" in its name, and
// writes its scripts and programs there.
class KLWinPipeExecTest : public ::testing::Test {
protected:
    // Without this, a write to a child that has already exited would raise SIGPIPE, and its
    // default action would end the whole test program.
    void SetUp() override
    {
        // As the server does: a child that stops reading fails the write.
        KLPlatformStopSignal::ignoreBrokenPipe();
    }

    // Writes text to the named file in the test's folder, replacing any earlier file of that name.
    // owner_all replaces the whole mode with owner read, write and execute. A file made with
    // executable false keeps the default mode, and the cannot-start test relies on that for
    // plain.sh.
    std::string file(const std::string& name, const std::string& text, bool executable)
    {
        fs::path path = dir_ / name;
        std::ofstream(path) << text;
        if (executable)
            fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // folder_ is declared before dir_ so it is built first; dir_ reads its path during
    // construction.
    KLTestFolder folder_{"klcgi"};
    fs::path dir_ = folder_.path();
};

// Server entries with a CGI name (QUERY_STRING, CONTENT_LENGTH, SCRIPT_FILENAME) or an HTTP_
// prefix are dropped, as is KL_OWN because the run sets it. REQUEST_METHODX stays because names
// are compared whole, and "KL_OWN=a=b" shows that a name ends at its first '='. The run's
// variables come after the kept server entries, sorted: HTTP_HOST, KL_OWN, REQUEST_METHOD.
TEST(KLWinPipeExec_ChildEnvironment, InheritedCgiVariablesAreDroppedAndRunVariablesFollowInNameOrder)
{
    const std::vector<std::string> server{
        "PATH=/usr/bin",     "HTTP_PROXY=http://admin:3128", "QUERY_STRING=stale", "KL_OWN=a=b",
        "CONTENT_LENGTH=99", "SCRIPT_FILENAME=/etc/passwd",  "HTTP_COOKIE=old",    "REQUEST_METHODX=kept"};
    const KLCgiEnvironment run{{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "h"}, {"KL_OWN", "run"}};
    EXPECT_EQ(KLWinPipeExec::childEnvironment(server, run),
              (std::vector<std::string>{"PATH=/usr/bin", "REQUEST_METHODX=kept", "HTTP_HOST=h", "KL_OWN=run",
                                        "REQUEST_METHOD=GET"}));
}

TEST_F(KLWinPipeExecTest, PhpScriptGetsQueryAndPostedFormThroughTheCgiVariables)
{
    // The space in the script's name checks that the path reaches the child as one argument.
    // php-cgi reads the script itself, so the file needs no execute bit.
    std::string script = file("my page.php",
                              "<?php echo 'get=', $_GET['x'] ?? '-', ' post=', $_POST['y'] ?? '-',"
                              " ' m=', $_SERVER['REQUEST_METHOD'];",
                              false);
    {
        KLStringBuf input, output;
        // php-cgi refuses to run a script unless REDIRECT_STATUS is set, because of its
        // cgi.force_redirect setting.
        KLCgiEnvironment env{{"REDIRECT_STATUS", "CGI"},
                             {"SCRIPT_FILENAME", script},
                             {"REQUEST_METHOD", "GET"},
                             {"QUERY_STRING", "x=1"}};
        EXPECT_TRUE(KLWinPipeExec::run("php-cgi", env, input, output));
        std::string text = unread(output);
        EXPECT_NE(text.find("Content-type: text/html"), std::string::npos) << text;
        // php-cgi's header block ends with CR LF CR LF, and the script's echo follows it directly.
        EXPECT_NE(text.find("\r\n\r\nget=1 post=- m=GET"), std::string::npos) << text;
    }
    {
        KLStringBuf input, output;
        // The body is 15 bytes (1 + 1 + 9 + 1 + 1 + 1 + 1), which matches CONTENT_LENGTH below.
        // PHP decodes the '+' in "two+words" as a space.
        input.write("y=two+words&z=3");
        KLCgiEnvironment env{{"REDIRECT_STATUS", "CGI"},
                             {"SCRIPT_FILENAME", script},
                             {"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                             {"CONTENT_LENGTH", "15"}};
        EXPECT_EQ(KLWinPipeExec::run("php-cgi", env, input, output, {}), klplatform::ChildOutcome::Finished);
        EXPECT_NE(unread(output).find("get=- post=two words m=POST"), std::string::npos) << unread(output);
        // The whole body was handed to the child, so nothing is left unread in the input buffer.
        EXPECT_EQ(input.unreadSize(), 0u);
    }
}

TEST_F(KLWinPipeExecTest, ProgramThatCannotStartSaysWhyOnStandardErrorOnceASecondAndLeavesOutputEmpty)
{
    // A second after any earlier line of the kind.
    klplatform::advanceSteadyClockForTests(2000000000);
    klconsole::Capture console;
    const std::string missing = (dir_ / "missing").string();
    const std::string plain = file("plain.sh", "#!/bin/sh\necho hi\n", false);
    // Three ways a start can fail: a path that does not exist, a file without an execute bit, and
    // a bare name not found in PATH.
    for (const std::string& program : {missing, plain, std::string("kl-no-such-program")}) {
        KLStringBuf input, output;
        EXPECT_EQ(KLWinPipeExec::run(program, {}, input, output, {}), klplatform::ChildOutcome::NotStarted) << program;
        EXPECT_EQ(output.unreadSize(), 0u) << program;
    }
    // Within the second only the first is printed; the next one after it
    // counts those left out.
    klplatform::advanceSteadyClockForTests(2000000000);
    KLStringBuf input, output;
    KLWinPipeExec::run("kl-no-such-program", {}, input, output, {});
    // Worked through: the missing path is printed at the start of the second. The plain.sh and
    // kl-no-such-program reports fall inside that second and are left out, which makes 2. The next
    // report after the clock moves on carries that count. No plain.sh line ever appears.
    EXPECT_EQ(console.err(), "Error on CreateProcess: " + missing +
                                 ": No such file or directory\n"
                                 "Error on CreateProcess: kl-no-such-program: not found in PATH (and 2 more like it "
                                 "left out)\n");
    EXPECT_EQ(console.out(), "");
}

TEST(KLWinPipeExec_ScriptErrorLines, PassWholeLinesAsTheyComeAndCutOnlyLinesPastTheLongest)
{
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::string printed;
    };
    // A line of exactly longestLine characters, which is the most that is printed uncut.
    const std::string longest(KLScriptErrorLines::longestLine, 'x');
    const Case cases[] = {
        {"lines split across chunks", {"PHP Warn", "ing: a\nsecond", " line\n"}, "PHP Warning: a\nsecond line\n"},
        {"an unfinished last line", {"done\nno end"}, "done\nno end\n"},
        {"a line past the longest", {longest + "yz\n"}, longest + "\nyz\n"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        klconsole::Capture console;
        KLScriptErrorLines lines;
        std::string before;
        for (const std::string& chunk : c.chunks) {
            lines.add(chunk.data(), chunk.size());
            // Only whole lines are ever printed.
            const std::string now = console.err();
            EXPECT_TRUE(now.empty() || now.back() == '\n') << c.what;
        }
        // finish prints a last line that has no newline, adding one, as in "no end\n" above.
        lines.finish();
        EXPECT_EQ(console.err(), c.printed) << c.what;
    }
}

TEST_F(KLWinPipeExecTest, RunsNeverChangeTheServersEnvironment)
{
    ::setenv("HTTP_X_ADMIN", "mine", 1);
    auto before = klplatform::environmentEntries();
    std::string program = file("env.sh", "#!/bin/sh\necho \"[$HTTP_X_ADMIN][$HTTP_HOST]\"\n", true);
    KLStringBuf input, output;
    KLWinPipeExec::run(program, {{"HTTP_HOST", "h"}}, input, output);
    auto after = klplatform::environmentEntries();
    ::unsetenv("HTTP_X_ADMIN");
    EXPECT_EQ(unread(output), "[][h]\n");
    // Equal lists show that the run did not set, add or remove entries in the server's own
    // environment in order to pass variables to the child.
    EXPECT_EQ(before, after);
}

TEST_F(KLWinPipeExecTest, ChildPastTheTimeLimitIsKilledAndKeepsItsEarlierOutput)
{
    // exec makes sleep the child process itself, so ending the child leaves no other process
    // holding the output pipe open.
    std::string program = file("slow.sh", "#!/bin/sh\necho early\nexec sleep 60\n", true);
    KLStringBuf input, output;
    // A time limit of 200 ms; "early" is written well before that point and must survive the kill.
    auto outcome = KLWinPipeExec::run(program, {}, input, output, {200ms, 1024});
    EXPECT_EQ(outcome, klplatform::ChildOutcome::TimedOut);
    EXPECT_EQ(unread(output), "early\n");
}

// Output past the memory bound: the buffer keeps the head (where the child's
// header block is read) and the rest is in the spill's file, in order; output
// within the bound, or without a spill, stays whole in memory.
TEST_F(KLWinPipeExecTest, OutputPastTheMemoryBoundGoesOnInAnUnnamedFile)
{
    // A header line, then 300,000 numbered lines of about 7 bytes.
    std::string program =
        file("long.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nseq 1 300000\n", true);
    // Header 28 bytes plus seq's lines (9×2 + 90×3 + 900×4 + 9000×5 + 90000×6 + 200001×7) gives
    // 1,988,923 bytes. That is over the 1 MiB case and under the 4 MiB case.
    std::string expected = "Content-Type: text/plain\r\n\r\n";
    for (int i = 1; i <= 300000; ++i)
        expected += std::to_string(i) + "\n";
    struct Case {
        std::uint64_t memoryBytes;
        bool withSpill;
        bool spills;
    };
    // Case order: spills past 1 MiB; fits within 4 MiB; 1 MiB with no spill stays in memory; a
    // memory bound of 0 with a spill does not spill.
    for (const Case c : {Case{1024 * 1024, true, true}, Case{4 * 1024 * 1024, true, false},
                         Case{1024 * 1024, false, false}, Case{0, true, false}}) {
        SCOPED_TRACE(std::to_string(c.memoryBytes) + (c.withSpill ? " with a spill" : " without one"));
        KLStringBuf input, output;
        KLWinPipeExec::Limits limits{10s, KLHttpLimits::scriptOutput, c.memoryBytes};
        KLWinPipeExec::Spill spill;
        const auto outcome =
            KLWinPipeExec::run(program, {}, input, output, limits, -1, -1, c.withSpill ? &spill : nullptr);
        EXPECT_EQ(outcome, klplatform::ChildOutcome::Finished);
        EXPECT_FALSE(spill.failed);
        EXPECT_EQ(spill.file.isOpen(), c.spills);
        std::string whole = unread(output);
        if (c.spills) {
            // After a spill, memory holds exactly the header block's size, and the spill file
            // holds the rest from offset 0, spill.length bytes long.
            EXPECT_EQ(whole.size(), KLHttpLimits::headerBlock);
            std::string rest(spill.length, '\0');
            ASSERT_EQ(klplatform::readFileAt(spill.file.get(), rest.data(), rest.size(), 0),
                      static_cast<long>(rest.size()));
            whole += rest;
        }
        EXPECT_EQ(whole.size(), expected.size());
        // Compared as a bool, so a failure does not print two strings of about 2 MB.
        EXPECT_TRUE(whole == expected);
    }
}

// Once a run's output can no longer be kept (its file would take the disk
// budget past its total), the child is ended there: the rest would only be
// thrown away, and its runner held while it is written. The child never
// gets past its long output.
TEST_F(KLWinPipeExecTest, ARunWhoseOutputCannotBeKeptEndsItsChildThere)
{
    const fs::path finished = dir_ / "finished";
    // 16 MiB of zeros after the header; the touch runs only if the child gets past all of it.
    const std::string program =
        file("long.sh",
             "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nhead -c 16777216 /dev/zero\ntouch '" +
                 finished.string() + "'\n",
             true);
    KLStringBuf input, output;
    const KLWinPipeExec::Limits limits{20s, KLHttpLimits::scriptOutput, 1024 * 1024};
    // The budget allows 4 MiB on disk, so a spill file holding most of 16 MiB cannot be kept.
    // spill.disk is a raw pointer, and the shared_ptr keeps the budget alive for the whole run.
    const auto disk = std::make_shared<KLBodyBudget>(4 * 1024 * 1024);
    KLWinPipeExec::Spill spill;
    spill.disk = disk.get();
    const auto outcome = KLWinPipeExec::run(program, {}, input, output, limits, -1, -1, &spill);
    EXPECT_TRUE(spill.failed);
    EXPECT_EQ(outcome, klplatform::ChildOutcome::OutputTooLarge);
    // A missing marker file shows the child was ended before it finished writing its output.
    EXPECT_FALSE(fs::exists(finished)) << "the child wrote all of its output";
}

} // namespace
