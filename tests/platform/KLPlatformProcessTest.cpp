// Tests of the child runner with real children: small /bin/sh programs that
// the tests write into a temporary folder.
#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformWake.h"
#include "platform/KLPlatformStopSignal.h"

#include "support/KLTestFolder.h"
#include "support/KLTestProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using klplatform::ChildOutcome;
using klplatform::ChildRunRequest;
using klplatform::runChild;
using namespace std::chrono_literals;

namespace {

class KLPlatformProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the server does: a child that stops reading fails the write.
        KLPlatformStopSignal::ignoreBrokenPipe();
    }

    // Writes an executable shell program and returns its path.
    std::string script(const std::string& name, const std::string& body, bool executable = true)
    {
        fs::path path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }

    static ChildRunRequest request(const std::string& program, std::string& output)
    {
        ChildRunRequest r;
        r.program = program;
        r.environment = {"PATH=/usr/bin:/bin"};
        r.timeLimit = 20s;
        r.onOutput = [&output](const char* data, std::size_t size) {
            output.append(data, size);
            return true;
        };
        return r;
    }

    KLTestFolder folder_{"klproc"};
    fs::path dir_ = folder_.path();
};

TEST_F(KLPlatformProcessTest, LargeInputIsEchoedWholeByAChildThatReadsToEndOfInput)
{
    // 1 MiB is far more than a pipe holds in either direction: writing it all
    // before reading, or reading only after the child ended, would deadlock;
    // keeping standard input open would make cat wait for ever.
    std::string input(1 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>('a' + i % 26);
    std::string output;
    auto r = request(script("cat.sh", "exec cat"), output);
    r.input = input;
    auto result = runChild(r);
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    EXPECT_EQ(result.inputWritten, input.size());
    EXPECT_TRUE(output == input) << "got " << output.size() << " bytes";
}

// Standard output alone is the child's output. What it writes to standard
// error (a PHP warning, say) goes to the run's receiver as it comes, however
// much it is, so the child never waits for it; without a receiver it goes
// nowhere, never to the server's own standard error.
TEST_F(KLPlatformProcessTest, StandardErrorIsDrainedToItsReceiverNeverToTheServersStandardError)
{
    const std::string program =
        script("both.sh", "echo out; { head -c 300000 /dev/zero | tr '\\0' e; echo; echo err; } >&2; echo out2");
    for (const bool received : {true, false}) {
        SCOPED_TRACE(received ? "with a receiver" : "without one");
        std::string output;
        std::string errors;
        ChildRunRequest r = request(program, output);
        if (received)
            r.onError = [&errors](const char* data, std::size_t size) { errors.append(data, size); };
        ::testing::internal::CaptureStderr();
        auto result = runChild(r);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result.outcome, ChildOutcome::Finished);
        EXPECT_EQ(output, "out\nout2\n");
        EXPECT_EQ(errors, received ? std::string(300000, 'e') + "\nerr\n" : "");
    }
}

TEST_F(KLPlatformProcessTest, ChildGetsExactlyTheGivenEnvironmentAndArgumentVector)
{
    ::setenv("KL_SERVER_ONLY", "secret", 1);
    std::string output;
    auto r = request(script("env.sh", "echo \"$# [$KL_A] [$KL_B] [${KL_SERVER_ONLY-unset}] [$0]\""), output);
    r.environment.push_back("KL_A=1 2");
    r.environment.push_back("KL_B=x=y");
    auto result = runChild(r);
    ::unsetenv("KL_SERVER_ONLY");
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    EXPECT_EQ(output, "0 [1 2] [x=y] [unset] [" + (dir_ / "env.sh").string() + "]\n");
}

TEST_F(KLPlatformProcessTest, ChildInheritsNoDescriptorButItsStandardOnes)
{
    // A descriptor opened without close-on-exec, as a careless library would.
    std::FILE* leaked = std::fopen("/dev/null", "r");
    ASSERT_NE(leaked, nullptr);
    int fd = fileno(leaked);
    std::string output;
    auto result =
        runChild(request(script("fds.sh", "for f in 0 1 2 " + std::to_string(fd) +
                                              "; do [ -e /proc/$$/fd/$f ] && echo open $f || echo closed $f; done"),
                         output));
    std::fclose(leaked);
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    EXPECT_EQ(output, "open 0\nopen 1\nopen 2\nclosed " + std::to_string(fd) + "\n");
}

TEST_F(KLPlatformProcessTest, ChildGetsDefaultBrokenPipeSignalAlthoughTheServerIgnoresIt)
{
    KLPlatformStopSignal::ignoreBrokenPipe();
    // With SIGPIPE ignored, yes would report a write error instead of ending
    // silently when head stops reading.
    std::string output;
    auto result = runChild(request(script("pipe.sh", "yes | head -n 1"), output));
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    EXPECT_EQ(output, "y\n");
}

TEST_F(KLPlatformProcessTest, ChildThatLeavesWithoutReadingLargeInputDoesNotHurtTheServer)
{
    std::string input(4 << 20, 'x');
    std::string output;
    auto r = request(script("quit.sh", "echo bye"), output);
    r.input = input;
    auto result = runChild(r);
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    EXPECT_LT(result.inputWritten, input.size());
    EXPECT_EQ(output, "bye\n");
}

TEST_F(KLPlatformProcessTest, ProgramsThatCannotStartAreReportedNotStarted)
{
    struct Case {
        const char* what;
        std::string program;
    };
    const Case cases[] = {
        {"missing", (dir_ / "missing.sh").string()},
        {"not executable", script("plain.sh", "echo hi", false)},
        {"a directory", dir_.string()},
        {"bare name not in PATH", "kl-no-such-program"},
    };
    for (const Case& c : cases) {
        std::string output;
        auto result = runChild(request(c.program, output));
        EXPECT_EQ(result.outcome, ChildOutcome::NotStarted) << c.what;
        // The reason names the program.
        EXPECT_EQ(result.problem.rfind(c.program + ": ", 0), 0u) << c.what << ": " << result.problem;
        EXPECT_EQ(output, "") << c.what;
    }
}

TEST_F(KLPlatformProcessTest, BareNameIsSearchedOnlyInAbsolutePathEntries)
{
    script("kltool", "echo tool");
    fs::path before = fs::current_path();
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::current_path(dir_);
    ::setenv("PATH", ":.:relative", 1);
    std::string relativeOnly = klplatform::findInPath("kltool");
    ::setenv("PATH", ("/nonexistent:" + dir_.string()).c_str(), 1);
    std::string absolute = klplatform::findInPath("kltool");
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::current_path(before);
    EXPECT_EQ(relativeOnly, "");
    EXPECT_EQ(absolute, (dir_ / "kltool").string());

    std::string output;
    auto result = runChild(request("sh", output)); // found in PATH, reads empty input
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
}

TEST_F(KLPlatformProcessTest, ChildThatRunsPastTheTimeLimitIsKilledWithWhatItStarted)
{
    std::string pidFile = (dir_ / "pid").string();
    std::string output;
    auto r = request(script("hang.sh", "sleep 30 & echo $! > " + pidFile + "; echo started; wait"), output);
    // Long enough for a shell to start and print on a machine with every
    // core busy; the child itself would run for 30 s.
    r.timeLimit = 2s;
    auto result = runChild(r);
    EXPECT_EQ(result.outcome, ChildOutcome::TimedOut);
    EXPECT_EQ(output, "started\n");
    // The background sleep was in the child's process group, so it is gone
    // too.
    EXPECT_TRUE(testEndedSoon(pidFile));
}

TEST_F(KLPlatformProcessTest, AStopInputEndsTheRunAndWhatTheChildStarted)
{
    for (bool stopFirst : {false, true}) {
        std::string pidFile = (dir_ / "pid").string();
        fs::remove(pidFile);
        KLPlatformWake stop;
        if (stopFirst)
            stop.signal();
        std::string output;
        auto r = request(script("stop.sh", "sleep 30 & echo $! > " + pidFile + "; echo started; wait"), output);
        r.stopInput = stop.descriptor();
        // The stop comes once the child is known to run.
        r.onOutput = [&output, &stop](const char* data, std::size_t size) {
            output.append(data, size);
            stop.signal();
            return true;
        };
        auto result = runChild(r);
        EXPECT_EQ(result.outcome, ChildOutcome::Stopped) << stopFirst;
        if (!stopFirst) {
            EXPECT_EQ(output, "started\n");
        }
        if (fs::exists(pidFile)) {
            EXPECT_TRUE(testEndedSoon(pidFile)) << stopFirst;
        }
    }
}

TEST_F(KLPlatformProcessTest, OutputEndsWhenTheChildEndsEvenIfABackgroundProcessHoldsThePipe)
{
    std::string output;
    auto r = request(script("bg.sh", "sleep 600 & echo $!"), output);
    auto result = runChild(r);
    // Waiting for the end of the pipe would have run into the time limit.
    EXPECT_EQ(result.outcome, ChildOutcome::Finished);
    ASSERT_FALSE(output.empty());
    std::string pid = output.substr(0, output.find('\n'));
    std::system(("kill " + pid + " 2>/dev/null").c_str());
}

TEST_F(KLPlatformProcessTest, OutputPastTheLimitStopsTheChild)
{
    std::string output;
    auto r = request(script("yes.sh", "exec yes"), output);
    r.outputLimit = 64 * 1024;
    auto result = runChild(r);
    EXPECT_EQ(result.outcome, ChildOutcome::OutputTooLarge);
    EXPECT_LE(output.size(), r.outputLimit);
}

TEST_F(KLPlatformProcessTest, EnvironmentEntriesCopyTheProcessEnvironment)
{
    ::setenv("KL_PROBE", "v=1", 1);
    auto entries = klplatform::environmentEntries();
    ::unsetenv("KL_PROBE");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "KL_PROBE=v=1"), entries.end());
}

} // namespace
