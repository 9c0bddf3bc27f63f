/*
 * Tests how the logger routes lines to channels. setChannel points one of channelCount channels at
 * a stream, and writeLine sends a line plus a newline to the stream bound to that channel.
 * Out-of-range numbers change nothing on either call, and a file that cannot be opened leaves its
 * channels failed without creating anything. Concurrent writeLine calls still produce whole lines.
 * Each logger is opened on "/dev/null", so channels left on the file discard their output.
 */
#include "core/KLLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <sstream>
#include <string>
#include <thread>

TEST(KLLogger, ChannelNumbersOutsideTheRangeChangeNothing)
{
    KLLogger logger("/dev/null");
    std::ostringstream first;
    logger.setChannel(1, first);
    std::ostringstream other;
    // The test relies on 9 and -1 both lying outside 0 to channelCount - 1, so neither call may
    // rebind any channel, which the loop below checks.
    logger.setChannel(9, other);
    logger.setChannel(-1, other);
    for (int ch = 0; ch < KLLogger::channelCount; ++ch)
        EXPECT_NE(&logger.channel(ch), &other) << "channel " << ch;
    logger.writeLine(1, "bound at port number 8080");
    logger.writeLine(9, "dropped");
    EXPECT_EQ(first.str(), "bound at port number 8080\n");
    EXPECT_EQ(other.str(), "");
}

TEST(KLLogger, UnwritableFileDropsWritesSilently)
{
    const std::string path = "/nonexistent-folder/x.log";
    KLLogger logger(path);
    // Every channel starts on the file, which is in its failed state: what
    // goes to it is dropped, and nothing is created.
    EXPECT_TRUE(logger.channel(1).fail());
    logger.writeLine(1, "bound at port number 80");
    logger.channel(1) << "more" << std::endl;
    EXPECT_FALSE(std::filesystem::exists(path));
    // A channel pointed elsewhere still writes.
    std::ostringstream other;
    logger.setChannel(2, other);
    logger.writeLine(2, "still written");
    EXPECT_EQ(other.str(), "still written\n");
}

TEST(KLLogger, LinesFromConcurrentWritersNeverInterleave)
{
    KLLogger logger("/dev/null");
    std::ostringstream sink;
    logger.setChannel(1, sink);
    constexpr int perThread = 200;
    // The latch of two holds both writers until each has arrived, so their loops run at the same
    // time instead of one after the other.
    std::latch start(2);
    auto writer = [&](const std::string& line) {
        start.arrive_and_wait();
        for (int i = 0; i < perThread; ++i)
            logger.writeLine(1, line);
    };
    std::thread a(writer, std::string(40, 'a'));
    std::thread b(writer, std::string(40, 'b'));
    a.join();
    b.join();
    std::istringstream lines(sink.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // A line mixing 'a' and 'b', or of another length, would mean two writeLine calls
        // interleaved their bytes.
        EXPECT_TRUE(line == std::string(40, 'a') || line == std::string(40, 'b')) << line;
    }
    // 2 × 200 = 400 whole lines: none lost and none split in two.
    EXPECT_EQ(count, 2 * perThread);
}
