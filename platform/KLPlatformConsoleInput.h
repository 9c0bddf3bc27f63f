// KLPlatformConsoleInput: the standard input of the console program as a
// stream buffer that also ends (as at end of file) when a stop signal has
// arrived (KLPlatformStopSignal). It lets the console front end read words
// with the ordinary stream extraction and still be woken by SIGINT, SIGTERM
// or SIGHUP. While the program is in the background of its terminal it waits
// and reads again once it is in the foreground, so a word typed after "fg"
// is read; only the real end of input ends it. Used by the main thread only.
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
    // Waits up to the time for a stop signal; true when one arrived.
    static bool stopArrivedWithin(int milliseconds);

    int fd_;
    bool interrupted_ = false;
    std::array<char, 4096> buffer_{};
};
