// KLPlatformConsoleInput: the standard input of the console program as a
// stream buffer that also ends (as at end of file) when a stop has been
// requested through KLPlatformStopSignal. It lets the console front end read
// words with the ordinary stream extraction and still be woken by SIGINT or
// SIGTERM. Used by the main thread only.
#pragma once

#include <array>
#include <streambuf>

class KLPlatformConsoleInput : public std::streambuf {
public:
    // Reads the given file descriptor (0, standard input, by default).
    explicit KLPlatformConsoleInput(int fd = 0);

    // True when the input ended because a stop was requested.
    bool interrupted() const { return interrupted_; }

protected:
    int_type underflow() override;

private:
    int fd_;
    bool interrupted_ = false;
    std::array<char, 4096> buffer_{};
};
