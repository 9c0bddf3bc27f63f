// The window programs as a user runs them: started in a site folder with a
// kerbolan.xml on free loopback ports, on an X server of the test's own
// (Xvfb), driven with synthetic keys and clicks through xdotool; the window
// is found by its class "XQRPLNV".
#include "support/KLE2EDisplay.h"
#include "support/KLE2EProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace kle2e;

namespace {

const std::string windowClass = "XQRPLNV";
const std::string startupLines =
    "going to run...\n\n\nNOTICE:\nEnter   quit   to terminate the program.\ngoing to run app\n";

// Generous bounds for what a loaded machine, or a sanitizer build, makes
// slow: starting GTK, and ending the program.
constexpr auto startLimit = 60s;
constexpr auto endLimit = 30s;

// Where the menu bar's titles are, in the main window (the bar's first line).
constexpr int menuY = 12;
constexpr int fileMenuX = 25; // "Datei"
constexpr int helpMenuX = 74; // "Hilfe"

// One window program serving a site on its own display, with its main
// window found.
struct Running {
    // extraEnvironment: further changes to the program's environment
    // ("NAME=value" sets, "NAME" unsets).
    Running(const Display& display, const std::string& programName,
            const std::vector<std::string>& extraEnvironment = {})
        : display(display), name(programName)
    {
        site.write("index.html", "<html><body>home page</body></html>\n");
        site.writeConfig();
        Launch launch;
        launch.inputFromDevNull = true;
        launch.environment = {display.environment(), "WAYLAND_DISPLAY"};
        launch.environment.insert(launch.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        // GTK's libraries are built without frame pointers: with the fast
        // unwinder a leak report stops at GLib, where the sanitizer's leak
        // suppressions for those libraries cannot see which one allocated.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            launch.environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":fast_unwind_on_malloc=0");
        server = std::make_unique<Server>(program(programName), site.dir(), launch);
    }
    // The port answers and the main window is there.
    bool up()
    {
        httpPort = server->port("http", startLimit);
        if (!Server::waitForPort(httpPort, startLimit))
            return false;
        main = display.waitForWindow(windowClass, name, startLimit);
        return main != 0;
    }
    std::string about() const { return "Info about " + name; }
    // A visible window of the program other than the main window and the
    // about box: an open menu.
    unsigned long openMenu() const
    {
        unsigned long menu = 0;
        for (int i = 0; i < 100 && !menu; ++i) {
            for (unsigned long window : display.windows(windowClass))
                if (window != main && display.windowName(window) != about())
                    menu = window;
            if (!menu)
                std::this_thread::sleep_for(50ms);
        }
        return menu;
    }
    // Chooses the first item of the menu whose title is at x.
    bool choose(int x) const
    {
        if (!display.click(main, x, menuY))
            return false;
        const unsigned long menu = openMenu();
        return menu && display.click(menu, 30, 12);
    }
    std::string diagnostics() const { return server->output() + server->errors(); }

    const Display& display;
    const std::string name;
    Site site{"window"};
    int httpPort = 0; // once up
    std::unique_ptr<Server> server;
    unsigned long main = 0;
};

class XKerbolanWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(program("XKerbolan")) || !std::filesystem::exists(program("XKerbolan_ssl")))
            GTEST_SKIP() << "the window programs are not built";
        display = std::make_unique<Display>();
        ASSERT_FALSE(display->name().empty()) << "Xvfb could not be started";
    }
    std::unique_ptr<Display> display;
};

// ---- Ways of ending ---------------------------------------------------------

struct Ending {
    const char* name;
    std::function<bool(Running&)> act;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class XKerbolanWindow_Ending : public XKerbolanWindowTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(XKerbolanWindow_Ending, EndsWithExitCodeZeroAfterTheStartupLines)
{
    Running running(*display, "XKerbolan_ssl");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    const std::string page = "http://127.0.0.1:" + std::to_string(running.httpPort) + "/";
    EXPECT_EQ(run("curl -s --max-time 10 " + page).output, "<html><body>home page</body></html>\n");
    EXPECT_TRUE(running.server->waitForOutput("\"GET /\"")) << "the access-log line";
    ASSERT_TRUE(GetParam().act(running));
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
    const std::string output = running.server->output();
    EXPECT_EQ(output.substr(0, startupLines.size()), startupLines) << "nothing before the start-up lines";
    EXPECT_NE(output.find("\"GET /\"", startupLines.size()), std::string::npos) << output;
    EXPECT_FALSE(portAccepts(running.httpPort)) << "not serving after";
}

INSTANTIATE_TEST_SUITE_P(Ways, XKerbolanWindow_Ending,
                         ::testing::Values(Ending{"q", [](Running& r) { return r.display.type(r.main, "q"); }},
                                           Ending{"CloseBox", [](Running& r) { return r.display.close(r.main); }},
                                           Ending{"MenuBeenden", [](Running& r) { return r.choose(fileMenuX); }},
                                           Ending{"SIGTERM",
                                                  [](Running& r) {
                                                      r.server->signal(SIGTERM);
                                                      return true;
                                                  }},
                                           Ending{"SIGINT",
                                                  [](Running& r) {
                                                      r.server->signal(SIGINT);
                                                      return true;
                                                  }}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// ---- Ending from outside the program's own ways --------------------------------

// GTK reports misuse of its objects (a destroyed widget handed to it, a
// window destroyed under an open menu) as criticals and warnings.
bool hasGtkComplaint(const std::string& errors)
{
    for (const char* kind : {"-CRITICAL", "GLib-GObject-WARNING", "Gtk-WARNING"})
        if (errors.find(kind) != std::string::npos)
            return true;
    return false;
}

TEST_F(XKerbolanWindowTest, AMainWindowDestroyedFromOutsideEndsItLikeTheCloseBox)
{
    Running running(*display, "XKerbolan");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    EXPECT_TRUE(running.display.xdotool("windowclose " + std::to_string(running.main)).exitCode == 0);
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
    EXPECT_FALSE(hasGtkComplaint(running.server->errors())) << running.server->errors();
    EXPECT_FALSE(portAccepts(running.httpPort)) << "not serving after";
}

TEST_F(XKerbolanWindowTest, EndingWithAMenuOpenLeavesGtkNothingToComplainAbout)
{
    Running running(*display, "XKerbolan_ssl");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    ASSERT_TRUE(running.display.click(running.main, fileMenuX, menuY));
    ASSERT_NE(running.openMenu(), 0u) << "the menu opened";
    running.server->signal(SIGTERM);
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
    EXPECT_FALSE(hasGtkComplaint(running.server->errors())) << running.server->errors();
}

TEST_F(XKerbolanWindowTest, LosingTheDisplaySaysSoOnceAndStopsTheServersInOrder)
{
    Running running(*display, "XKerbolan");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    const std::string page = "http://127.0.0.1:" + std::to_string(running.httpPort) + "/";
    EXPECT_EQ(run("curl -s --max-time 10 " + page).output, "<html><body>home page</body></html>\n");
    display->stop();
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(1)) << running.diagnostics();
    const std::string errors = running.server->errors();
    EXPECT_EQ(errors, "Lost the connection to the display " + display->name() + "; stopping\n");
    EXPECT_NE(running.server->output().find("\"GET /\""), std::string::npos) << "the access-log line is written";
    EXPECT_FALSE(portAccepts(running.httpPort)) << "not serving after";
}

// ---- Keys that must not end it ------------------------------------------------

TEST_F(XKerbolanWindowTest, OnlyAPlainLowerCaseQEndsItAndAnIdleWindowCostsNothing)
{
    Running running(*display, "XKerbolan");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    for (const char* keys : {"shift+q", "alt+q", "ctrl+q", "Caps_Lock q Caps_Lock"})
        EXPECT_TRUE(running.display.type(running.main, keys)) << keys;
    const long before = running.server->cpuTicks();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(running.server->cpuTicks() - before, 50) << "clock ticks used in one idle second";
    EXPECT_FALSE(running.server->waitExit(10ms)) << running.diagnostics();
    EXPECT_TRUE(portAccepts(running.httpPort));
    EXPECT_TRUE(running.display.type(running.main, "q"));
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
}

// ---- The about box ------------------------------------------------------------

class XKerbolanWindow_About : public XKerbolanWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(XKerbolanWindow_About, OpensModalAndClosesEveryWay)
{
    Running running(*display, GetParam());
    ASSERT_TRUE(running.up()) << running.diagnostics();
    const Display& d = running.display;
    const unsigned long main = running.main;
    struct Round {
        const char* opener;
        std::function<bool()> open;
        const char* closer;
        std::function<bool(unsigned long box)> close;
    };
    const Round rounds[] = {
        {"Alt+'?'", [&] { return d.type(main, "alt+question"); }, "Escape",
         [&](unsigned long box) { return d.type(box, "Escape"); }},
        {"Alt+'/'", [&] { return d.type(main, "alt+slash"); }, "Enter",
         [&](unsigned long box) { return d.type(box, "Return"); }},
        {"Hilfe > Info...", [&] { return running.choose(helpMenuX); }, "OK",
         [&](unsigned long box) {
             // The button sits at 113..163 x 41..55 of the box's 170 x 62.
             const Geometry g = d.geometry(box);
             return d.click(box, g.width * 138 / 170, g.height * 48 / 62);
         }},
        {"Alt+'?'", [&] { return d.type(main, "alt+question"); }, "its close box",
         [&](unsigned long box) { return d.close(box); }},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::string(round.opener) + ", then " + round.closer);
        ASSERT_TRUE(round.open());
        const unsigned long box = d.waitForWindow(windowClass, running.about());
        ASSERT_NE(box, 0u) << running.diagnostics();
        ASSERT_TRUE(round.close(box));
        EXPECT_TRUE(d.waitUntilNoWindow(windowClass, running.about()));
        EXPECT_FALSE(running.server->waitExit(10ms)) << running.diagnostics();
    }

    // While the box is open the main window takes no 'q', no close box and
    // no menu.
    ASSERT_TRUE(d.type(main, "alt+slash"));
    const unsigned long box = d.waitForWindow(windowClass, running.about());
    ASSERT_NE(box, 0u);
    EXPECT_TRUE(d.sendKey(main, "q"));
    EXPECT_TRUE(d.type(main, "q"));
    EXPECT_TRUE(d.close(main));
    EXPECT_TRUE(d.click(main, fileMenuX, menuY));
    EXPECT_FALSE(running.server->waitExit(1s)) << running.diagnostics();
    EXPECT_TRUE(portAccepts(running.httpPort));
    ASSERT_TRUE(d.type(box, "Escape"));
    EXPECT_TRUE(d.waitUntilNoWindow(windowClass, running.about()));

    EXPECT_TRUE(d.type(main, "q"));
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Programs, XKerbolanWindow_About, ::testing::Values("XKerbolan", "XKerbolan_ssl"));

// ---- Painting -------------------------------------------------------------------

// The main window once its texts are painted: its pixels, its colour (that
// of its bottom-right pixel) and the bands of rows [first, last] holding a
// pixel that marked picks, given that colour: the menu bar's titles, then the
// name and the hint below them. Fewer than three bands when the texts did not
// show within five seconds.
struct Painted {
    Snapshot image;
    std::uint32_t windowColour = 0;
    std::vector<std::pair<int, int>> bands;
};

Painted waitUntilPainted(const Running& running,
                         const std::function<bool(std::uint32_t pixel, std::uint32_t windowColour)>& marked)
{
    Painted painted;
    for (int i = 0; i < 100; ++i) {
        painted.image = running.display.snapshot(running.main);
        if (painted.image.empty())
            return painted;
        const Snapshot& image = painted.image;
        painted.windowColour = image.at(image.width - 1, image.height - 1);
        painted.bands.clear();
        for (int y = 0; y < image.height; ++y) {
            bool any = false;
            for (int x = 0; x < image.width && !any; ++x)
                any = marked(image.at(x, y), painted.windowColour);
            if (!any)
                continue;
            if (!painted.bands.empty() && painted.bands.back().second == y - 1)
                painted.bands.back().second = y;
            else
                painted.bands.emplace_back(y, y);
        }
        if (painted.bands.size() >= 3)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return painted;
}

TEST_F(XKerbolanWindowTest, ShowsTheNameAndTheHintInAFixedWindow)
{
    Running running(*display, "XKerbolan");
    ASSERT_TRUE(running.up()) << running.diagnostics();
    const Geometry geometry = running.display.geometry(running.main);
    EXPECT_EQ(geometry.width, 300);
    EXPECT_EQ(geometry.height, 400);

    // Painted once the loop runs; the background is the window colour.
    const Painted painted = waitUntilPainted(running, [](std::uint32_t rgb, std::uint32_t) {
        return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) < 3 * 96;
    });
    const Snapshot& image = painted.image;
    const std::vector<std::pair<int, int>>& bands = painted.bands;
    // The menu bar's titles, the name at 20 and the hint at 60 below it.
    ASSERT_EQ(bands.size(), 3u) << "dark bands: menu, name, hint";
    const auto& [name, hint] = std::pair(bands[1], bands[2]);
    EXPECT_NEAR(hint.first - name.first, 40, 3) << "the two texts are 40 pixels apart";
    const int clientTop = name.first - 20;
    EXPECT_GT(clientTop, bands[0].second) << "the texts are below the menu bar";
    EXPECT_LT(clientTop, 60);
    const std::uint32_t windowColour = painted.windowColour;
    int otherPixels = 0;
    for (int y = clientTop; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const bool inText =
                (y >= name.first - 2 && y <= name.second + 2) || (y >= hint.first - 2 && y <= hint.second + 2);
            if (!inText && image.at(x, y) != windowColour)
                ++otherPixels;
        }
    EXPECT_EQ(otherPixels, 0) << "outside the texts the client area is the window colour";
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(image.at(x, (name.first + name.second) / 2), windowColour) << "the texts start at x = 5";

    EXPECT_TRUE(running.display.type(running.main, "q"));
    EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
}

// The brightness of a pixel, 0 (black) to 255 (white).
int brightness(std::uint32_t rgb)
{
    return static_cast<int>((299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF)) / 1000);
}

// The two texts are drawn in the theme's text colour, as GTK draws the menu
// titles: dark on a light window, light on a dark one.
TEST_F(XKerbolanWindowTest, TheTextsTakeTheThemesTextColourLikeTheMenuTitles)
{
    struct Theme {
        const char* name;
        bool dark;
    };
    for (const Theme& theme : {Theme{"Adwaita", false}, Theme{"Adwaita:dark", true}}) {
        SCOPED_TRACE(theme.name);
        Running running(*display, "XKerbolan", {std::string("GTK_THEME=") + theme.name});
        ASSERT_TRUE(running.up()) << running.diagnostics();

        // Rows with a pixel unlike the window colour: the menu bar's titles,
        // then the name and the hint.
        const Painted painted = waitUntilPainted(running, [](std::uint32_t rgb, std::uint32_t windowColour) {
            return std::abs(brightness(rgb) - brightness(windowColour)) > 48;
        });
        ASSERT_EQ(painted.bands.size(), 3u) << "bands unlike the window colour: menu, name, hint";
        // The pixel of each band farthest from the window colour: the full
        // colour of its text.
        const int window = brightness(painted.windowColour);
        std::vector<int> strongest;
        for (const auto& [first, last] : painted.bands) {
            int best = window;
            for (int y = first; y <= last; ++y)
                for (int x = 0; x < painted.image.width; ++x) {
                    const int b = brightness(painted.image.at(x, y));
                    if (std::abs(b - window) > std::abs(best - window))
                        best = b;
                }
            strongest.push_back(best);
        }
        // The theme decides the window colour, and the texts stand out
        // from it as the menu titles do, in the same colour.
        if (theme.dark) {
            EXPECT_LT(window, 100) << "a dark window";
            EXPECT_GT(strongest[1], 180) << "a light name";
            EXPECT_GT(strongest[2], 180) << "a light hint";
        } else {
            EXPECT_GT(window, 180) << "a light window";
            EXPECT_LT(strongest[1], 100) << "a dark name";
            EXPECT_LT(strongest[2], 100) << "a dark hint";
        }
        EXPECT_NEAR(strongest[1], strongest[0], 8) << "the name in the menu titles' colour";
        EXPECT_NEAR(strongest[2], strongest[0], 8) << "the hint in the menu titles' colour";
        EXPECT_TRUE(running.display.type(running.main, "q"));
        EXPECT_EQ(running.server->waitExit(endLimit), std::optional<int>(0)) << running.diagnostics();
    }
}

// ---- No display ------------------------------------------------------------------

TEST(XKerbolanWindow_NoDisplay, WithoutADisplayItEndsAtOnceWithoutServing)
{
    if (!std::filesystem::exists(program("XKerbolan")) || !std::filesystem::exists(program("XKerbolan_ssl")))
        GTEST_SKIP() << "the window programs are not built";
    struct Case {
        const char* program;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"XKerbolan", {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"XKerbolan_ssl", {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"XKerbolan_ssl", {"DISPLAY=:65000", "WAYLAND_DISPLAY=no-such-wayland-display"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.environment[0]));
        Site site("nodisplay");
        site.writeConfig();
        Launch launch;
        launch.inputFromDevNull = true;
        launch.environment = c.environment;
        Server server(program(c.program), site.dir(), launch);
        EXPECT_EQ(server.waitExit(endLimit), std::optional<int>(1));
        EXPECT_NE(server.errors().find("can't initialise instance"), std::string::npos) << server.errors();
        EXPECT_EQ(server.output().find("going to run app"), std::string::npos) << "no server started";
        EXPECT_EQ(server.port("http", 0ms), 0) << "no server listened";
    }
}

} // namespace
