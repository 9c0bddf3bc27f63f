#include "core/KLConsole.h"
#include "core/KLConsoleQueue.h"
#include "core/KLLogger.h"
#include "platform/KLPlatformStopSignal.h"
#include "platform/KLPlatformTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each line of the text must be one of the written lines, whole; returns
// how many lines it holds.
int countWholeLines(const std::string& text, const std::vector<std::string>& written)
{
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        bool whole = false;
        for (const std::string& expected : written)
            whole = whole || line == expected;
        EXPECT_TRUE(whole) << "interleaved line: " << line;
    }
    return count;
}

// Several threads write lines and batches of lines at once.
void writeFromThreads(const std::vector<std::string>& lines, int perThread)
{
    std::latch start(static_cast<std::ptrdiff_t>(lines.size()));
    std::vector<std::thread> writers;
    for (const std::string& line : lines) {
        writers.emplace_back([&start, &line, perThread] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; i += 2) {
                klconsole::out(line);
                klconsole::write(klconsole::Stream::Out, line + "\n");
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
}

// While it lives, standard output is a pipe of one page that only the test
// reads: nothing is read unless the test reads it. Ending it points standard
// output at /dev/null until what still waits is let go, then gives the
// original back. The test prints nothing (no failed check) while it lives:
// the test framework's own output would wait for the pipe.
class BlockedStandardOutput {
public:
    BlockedStandardOutput()
    {
        // The console's last write to the pipe may meet its closed end.
        KLPlatformStopSignal::ignoreBrokenPipe();
        std::fflush(stdout);
        int ends[2];
        ok_ = ::pipe2(ends, O_CLOEXEC) == 0;
        if (!ok_)
            return;
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        ok_ = saved_ >= 0 && ::dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
        ::close(ends[1]);
        reader_ = ends[0];
    }
    ~BlockedStandardOutput() { end(); }

    bool ok() const { return ok_; }
    // Reads what the pipe holds, waiting for some when it is empty; "" once
    // the console has let go of standard output.
    std::string read() const
    {
        char buffer[4096];
        const ssize_t got = ::read(reader_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    void end()
    {
        if (reader_ < 0)
            return;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
        // The console's writer wakes on the closed pipe and writes the rest
        // to /dev/null.
        ::close(reader_);
        reader_ = -1;
        klconsole::flush(std::chrono::minutes(1));
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    bool ok_ = false;
    int saved_ = -1;
    int reader_ = -1;
};

std::string numberedLine(int number)
{
    std::string line = "log line " + std::to_string(number) + " ";
    line.resize(99, 'p');
    return line + "\n";
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

} // namespace

TEST(KLConsole, LinesGoToTheirStreamWithAnEndOfLineAndBatchesAsTheyStand)
{
    klconsole::Capture capture;
    klconsole::out("going to run...");
    klconsole::out("");
    klconsole::err("kerbolan: no such file");
    klconsole::write(klconsole::Stream::Out, "first\nsecond\n");
    klconsole::write(klconsole::Stream::Err, "\nplease\n\n");
    EXPECT_EQ(capture.out(), "going to run...\n\nfirst\nsecond\n");
    EXPECT_EQ(capture.err(), "kerbolan: no such file\n\nplease\n\n");
}

TEST(KLConsole, TheNewestCaptureTakesTheTextAndEndingItRestoresTheOneBefore)
{
    klconsole::Capture outer;
    klconsole::out("one");
    {
        klconsole::Capture inner;
        klconsole::out("two");
        klconsole::err("three");
        EXPECT_EQ(inner.out(), "two\n");
        EXPECT_EQ(inner.err(), "three\n");
    }
    klconsole::out("four");
    EXPECT_EQ(outer.out(), "one\nfour\n");
    EXPECT_EQ(outer.err(), "");
}

TEST(KLConsole, CapturesEndingOutOfTurnLeaveTheOthersWorking)
{
    klconsole::Capture first;
    auto second = std::make_unique<klconsole::Capture>();
    klconsole::Capture third;
    second.reset();
    klconsole::out("to third");
    EXPECT_EQ(third.out(), "to third\n");
    EXPECT_EQ(first.out(), "");
}

TEST(KLConsole, LinesFromConcurrentWritersNeverInterleaveInACapture)
{
    const std::vector<std::string> lines{std::string(50, 'a'), std::string(70, 'b'), std::string(90, 'c')};
    constexpr int perThread = 300;
    klconsole::Capture capture;
    writeFromThreads(lines, perThread);
    EXPECT_EQ(countWholeLines(capture.out(), lines), 3 * perThread);
}

TEST(KLConsole, LinesFromConcurrentWritersNeverInterleaveOnStandardOutput)
{
    const std::vector<std::string> lines{std::string(50, 'a'), std::string(70, 'b'), std::string(90, 'c')};
    constexpr int perThread = 300;
    testing::internal::CaptureStdout();
    writeFromThreads(lines, perThread);
    EXPECT_EQ(countWholeLines(testing::internal::GetCapturedStdout(), lines), 3 * perThread);
}

TEST(KLConsole, ALoggerChannelOnTheConsoleWritesThroughTheSink)
{
    KLLogger logger("/dev/null");
    logger.setChannel(4, std::cout);
    logger.setChannel(5, std::cerr);
    std::ostringstream file;
    logger.setChannel(1, file);
    klconsole::Capture capture;
    logger.writeLine(4, "to standard output");
    logger.writeLine(5, "to standard error");
    logger.writeLine(1, "to the stream");
    EXPECT_EQ(capture.out(), "to standard output\n");
    EXPECT_EQ(capture.err(), "to standard error\n");
    EXPECT_EQ(file.str(), "to the stream\n");
}

TEST(KLConsole, AccessLogLinesDroppedWhileOutputIsBlockedAreToldOfOnceWhenItFlowsAgain)
{
    // More access-log lines than the queue and the pipe hold, written while
    // nobody reads, then the end of the stretch; then the test reads.
    const int written = 60000;
    std::string output;
    bool ok = false;
    std::size_t waiting = 1;
    {
        BlockedStandardOutput blocked;
        ok = blocked.ok();
        for (int i = 0; ok && i < written; ++i)
            klconsole::writeDroppable(klconsole::Stream::Out, numberedLine(i));
        klconsole::write(klconsole::Stream::Out, "blocked no more\n");
        std::thread reader([&] {
            while (ok && output.find("reader done\n") == std::string::npos) {
                const std::string more = blocked.read();
                if (more.empty())
                    break;
                output += more;
            }
        });
        // A flush also ends after half a second in which nothing was taken,
        // which a busy machine may cause: flushed again until all is out.
        for (int i = 0; i < 100 && waiting != 0; ++i)
            waiting = klconsole::flush(std::chrono::minutes(1));
        klconsole::write(klconsole::Stream::Out, "reader done\n");
        reader.join();
    }
    ASSERT_TRUE(ok) << "standard output could not be pointed at a pipe";
    EXPECT_EQ(waiting, 0u);
    const std::size_t logLines = count(output, "log line ");
    ASSERT_LT(logLines, static_cast<std::size_t>(written)) << "some lines were dropped";
    const std::string notice = KLConsoleQueue::droppedNotice(written - logLines);
    EXPECT_EQ(count(output, " access-log lines dropped "), 1u) << "one notice, once output flows";
    const std::string end = "blocked no more\n" + notice + "reader done\n";
    ASSERT_GE(output.size(), end.size());
    EXPECT_EQ(output.substr(output.size() - end.size()), end) << "the notice follows what waited";
}

TEST(KLConsole, AFlushThatKeepsBeingTakenEndsAtItsLimitOnThePlatformClock)
{
    // A reader that keeps taking a little at a time while the platform clock
    // moves on by 100 ms each time: a flush given 10 s gives up after about
    // a hundred reads, with lines left, though hardly any time passed.
    // Far more lines than the reads before the limit take, so that the
    // reads the test makes while the flusher gets going do not matter.
    constexpr int lines = 100000;
    std::atomic<bool> done{false};
    std::size_t waiting = 0;
    int reads = 0;
    bool ok = false;
    {
        BlockedStandardOutput blocked;
        ok = blocked.ok();
        for (int i = 0; ok && i < lines; ++i)
            klconsole::write(klconsole::Stream::Out, numberedLine(i));
        std::latch flushing(1);
        std::thread flusher([&] {
            flushing.count_down();
            waiting = klconsole::flush(std::chrono::seconds(10));
            done = true;
            // A read that waits on an empty pipe (everything was taken)
            // gets this line.
            klconsole::write(klconsole::Stream::Out, "flushed\n");
        });
        // Every read waits for text the console's writer wrote after the
        // read before it, so the flush never sees it stall.
        flushing.wait();
        for (; ok && !done && reads < lines; ++reads) {
            if (blocked.read().empty())
                break;
            klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(std::chrono::milliseconds(100)).count());
        }
        blocked.end();
        flusher.join();
    }
    ASSERT_TRUE(ok) << "standard output could not be pointed at a pipe";
    // Given up with lines left, before the reader took them all; not
    // necessarily at the limit, as a busy machine may hold the reader back
    // long enough for the flush to give up for lack of progress. How many
    // reads came first depends on when the flusher's thread got going.
    EXPECT_GT(waiting, 0u) << "after " << reads << " reads";
    EXPECT_LT(reads, lines);
}
