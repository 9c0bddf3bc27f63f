// KLLogger: the process-wide logger (one instance, globalLogger). It owns one
// output file and nine channels (0 to 8) that point at output streams; all
// start on the logger's own file. Channels are set during start-up only, before
// any job runs; afterwards any thread writes lines through writeLine.
#pragma once

#include <array>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

class KLLogger {
public:
    static constexpr int channelCount = 9;

    // Opens the file for output (truncating it). A path that cannot be opened
    // leaves the stream in its failed state, so writes are dropped silently.
    explicit KLLogger(const std::string& path);
    KLLogger(const KLLogger&) = delete;
    KLLogger& operator=(const KLLogger&) = delete;

    // Points a channel at a stream that the caller keeps alive. Numbers
    // outside 0 to 8 change nothing.
    void setChannel(int channel, std::ostream& stream);
    // The stream a channel points at; any other number gives channel 0's.
    // Writers on several threads should use writeLine, which serialises them.
    std::ostream& channel(int channel);
    // Writes the text and an end of line through the channel while holding
    // the logger's mutex, so lines from different threads never interleave;
    // a channel pointed at standard output or standard error writes through
    // klconsole instead. Numbers outside 0 to 8 write nothing.
    void writeLine(int channel, std::string_view text);

private:
    std::ofstream file_;
    // Serialises writers: held while one line goes through a channel.
    std::mutex writeLock_;
    // Set at start-up only; read afterwards without a lock.
    std::array<std::ostream*, channelCount> channels_;
};
