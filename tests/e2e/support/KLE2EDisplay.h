// Helpers of the window end-to-end tests: an X server of the test's own (Xvfb
// on a display number it picks itself, ended by its process id), xdotool
// run against it for synthetic keys and clicks, and the few things xdotool
// cannot do, done with Xlib: asking a window to close as a window manager's
// close box does, and taking a window's pixels. One object per test, used
// from the test's thread.
#pragma once

#include "KLE2EProcess.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kle2e {

// A window's pixels, row by row.
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
};

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Display {
public:
    // Starts Xvfb; name() is empty when it could not be started.
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Ends the X server now, as a display that goes away does.
    void stop();

    // ":N", or empty.
    const std::string& name() const { return name_; }
    // The environment change that points a program at this display.
    std::string environment() const { return "DISPLAY=" + name_; }

    // Runs xdotool with the arguments on this display (at most 10 s).
    CommandResult xdotool(const std::string& arguments) const;
    // Ids of the visible windows of the class, in stacking order.
    std::vector<unsigned long> windows(const std::string& className) const;
    std::string windowName(unsigned long window) const;
    Geometry geometry(unsigned long window) const;
    // The first visible window of the class with exactly this name, once
    // there is one; 0 after the limit.
    unsigned long waitForWindow(const std::string& className, const std::string& name,
                                std::chrono::milliseconds limit = 10s) const;
    // True once no visible window of the class has this name.
    bool waitUntilNoWindow(const std::string& className, const std::string& name,
                           std::chrono::milliseconds limit = 10s) const;
    // Gives the window the keyboard focus, then types the keys (xdotool's
    // names, "alt+question") through the X test extension.
    bool type(unsigned long window, const std::string& keys) const;
    // Sends the key to the window as an event of its own, whatever has the
    // focus.
    bool sendKey(unsigned long window, const std::string& key) const;
    // A click of the first button at (x, y) of the window.
    bool click(unsigned long window, int x, int y) const;
    // Asks the window to close (WM_DELETE_WINDOW), as a close box does.
    bool close(unsigned long window) const;
    Snapshot snapshot(unsigned long window) const;

private:
    std::string name_;
    int pid_ = -1;
};

} // namespace kle2e
