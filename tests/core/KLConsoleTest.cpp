#include "core/KLConsole.h"
#include "core/KLLogger.h"

#include <gtest/gtest.h>

#include <iostream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
