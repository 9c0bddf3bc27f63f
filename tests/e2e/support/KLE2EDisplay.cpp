// Helpers of the window end-to-end tests: Xvfb, xdotool and a little Xlib.
#include "KLE2EDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kle2e {

namespace {

// A connection to the display for one helper call.
class Connection {
public:
    // Opens the display by name; the pointer stays null when XOpenDisplay fails, so every user
    // checks get() before calling Xlib.
    explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Connection()
    {
        // Only a connection that actually opened is closed.
        if (display_)
            XCloseDisplay(display_);
    }
    // Copying is deleted so that two objects can never close the same display connection.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ::Display* get() const { return display_; }

private:
    ::Display* display_;
};

// Calls use(display, attributes) for an existing window of the display.
template <typename Use>
void withWindow(const std::string& name, unsigned long window, Use use)
{
    Connection connection(name);
    XWindowAttributes attributes;
    // The callback runs only when the connection opened and the window's attributes could be read;
    // otherwise the caller's result keeps what it already held.
    if (connection.get() && XGetWindowAttributes(connection.get(), window, &attributes))
        use(connection.get(), attributes);
}

// Takes the image's pixels into the snapshot and frees the image.
void copyPixels(XImage* image, const XWindowAttributes& attributes, Snapshot& result)
{
    result.width = attributes.width;
    result.height = attributes.height;
    // The product is taken in size_t, so a 300 x 400 window reserves 120,000 pixels at once.
    result.pixels.reserve(static_cast<std::size_t>(result.width) * result.height);
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x)
            result.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    // The image is freed here, so the caller must not free it again.
    XDestroyImage(image);
}

// Polls the condition every 50 ms until the deadline. The condition is checked at least once, so a
// zero limit means exactly one check.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

Display::Display()
{
    int ends[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of Xvfb, apart from the copy that dup2 makes at
    // descriptor 3, because dup2 clears that flag on the copy.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // If fork fails, pid_ is -1 and the write end is closed, so the read below sees end of file
    // and name_ stays empty.
    pid_ = ::fork();
    if (pid_ == 0) {
        // Xvfb writes the display number it chose to the descriptor once it
        // accepts connections.
        ::dup2(ends[1], 3);
        // Xvfb's output and errors are discarded.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    std::string number;
    char c;
    // Reads one byte at a time up to the newline: "1\n" yields the name ":1". If exec failed, the
    // child's _exit closes the write end and the name stays empty.
    while (::read(ends[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ends[0]);
    if (!number.empty())
        name_ = ":" + number;
}

Display::~Display()
{
    stop();
}

void Display::stop()
{
    // Resetting pid_ makes stop idempotent, since a test may call it before the destructor calls
    // it again.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

CommandResult Display::xdotool(const std::string& arguments) const
{
    // The timeout bounds each call to 10 seconds, and xdotool's own error messages are dropped.
    return run("DISPLAY=" + name_ + " timeout 10 xdotool " + arguments + " 2>/dev/null");
}

std::vector<unsigned long> Display::windows(const std::string& className) const
{
    std::vector<unsigned long> found;
    // The class pattern is anchored with ^ and $ so that only the exact class matches, and only
    // visible windows are listed.
    std::istringstream ids(xdotool("search --onlyvisible --class '^" + className + "$'").output);
    unsigned long id;
    // The output holds whitespace-separated decimal ids; empty output gives an empty list.
    while (ids >> id)
        found.push_back(id);
    return found;
}

std::string Display::windowName(unsigned long window) const
{
    std::string name = xdotool("getwindowname " + std::to_string(window)).output;
    // Trailing newlines are removed so that the name compares equal to a window title.
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

Geometry Display::geometry(unsigned long window) const
{
    Geometry result;
    withWindow(name_, window, [&](::Display* display, const XWindowAttributes& attributes) {
        Window child;
        // Gives the window's origin relative to the root window; width and height come from its
        // attributes.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y, &child);
        result.width = attributes.width;
        result.height = attributes.height;
    });
    return result;
}

unsigned long Display::waitForWindow(const std::string& className, const std::string& name,
                                     std::chrono::milliseconds limit) const
{
    unsigned long found = 0;
    waitFor(
        [&] {
            // When several windows carry the name, the last one listed wins.
            for (unsigned long window : windows(className))
                if (windowName(window) == name)
                    found = window;
            return found != 0;
        },
        limit);
    return found;
}

bool Display::waitUntilNoWindow(const std::string& className, const std::string& name,
                                std::chrono::milliseconds limit) const
{
    return waitFor(
        [&] {
            for (unsigned long window : windows(className))
                if (windowName(window) == name)
                    return false;
            return true;
        },
        limit);
}

bool Display::type(unsigned long window, const std::string& keys) const
{
    const std::string id = std::to_string(window);
    // Focusing with --sync before typing makes the keys go to this window; if focusing fails,
    // nothing is typed.
    return xdotool("windowfocus --sync " + id).exitCode == 0 && xdotool("key " + keys).exitCode == 0;
}

bool Display::sendKey(unsigned long window, const std::string& key) const
{
    return xdotool("key --window " + std::to_string(window) + " " + key).exitCode == 0;
}

bool Display::click(unsigned long window, int x, int y) const
{
    // The coordinates are relative to the window's top-left corner, and the pointer move completes
    // before button 1 is clicked.
    return xdotool("mousemove --sync --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                   std::to_string(y) + " click 1")
               .exitCode == 0;
}

bool Display::close(unsigned long window) const
{
    Connection connection(name_);
    ::Display* display = connection.get();
    if (!display)
        return false;
    // Builds the WM_PROTOCOLS / WM_DELETE_WINDOW client message, the same request a window's close
    // box sends.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The result reports only that the event was sent, not that the program acted on it. XSync
    // pushes the event to the server before the connection closes.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

Snapshot Display::snapshot(unsigned long window) const
{
    Snapshot result;
    withWindow(name_, window, [&](::Display* display, const XWindowAttributes& attributes) {
        // Reads the whole window from its origin; when XGetImage returns null, the snapshot stays
        // empty.
        if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap))
            copyPixels(image, attributes, result);
    });
    return result;
}

} // namespace kle2e
