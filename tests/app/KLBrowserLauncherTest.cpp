#include "app/KLBrowserLauncher.h"

#include "core/KLFendalScheduler2.h"
#include "platform/KLPlatformLauncher.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A PATH that holds only fake openers: each writes its name and its
// arguments, one per line, into a file of the test folder.
class KLBrowserLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }
    void addScript(const std::string& name, const std::string& body)
    {
        const fs::path script = dir_ / name;
        // PATH holds only the test folder; the script's own tools are found
        // in the system's.
        std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body;
        fs::permissions(script, fs::perms::owner_all);
    }
    void addOpener(const std::string& name)
    {
        const fs::path script = dir_ / name;
        std::ofstream(script) << "#!/bin/sh\n{ echo " << name
                              << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                              << (dir_ / "called").string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string called() const
    {
        std::ifstream in(dir_ / "called");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string children()
    {
        std::string all;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream in(task.path() / "children");
            std::string line;
            std::getline(in, line);
            all += line;
        }
        return all;
    }

    KLTestFolder folder_{"kl_browser"};
    fs::path dir_ = folder_.path();
    std::string oldPath_;
};

TEST_F(KLBrowserLauncherTest, UrlReachesTheOpenerAsOneUnchangedArgumentAndTheChildIsReaped)
{
    addOpener("xdg-open");
    const std::string url = "http://127.0.0.1:8000/a b;touch x$(id)`id`";
    launchBrowser(browserCandidates(), url);
    EXPECT_EQ(called(), "xdg-open\n" + url + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_EQ(children(), "");
}

TEST_F(KLBrowserLauncherTest, OpenerStartsWithInputFromNullDefaultSignalsAndAnEmptyMask)
{
    // What the server itself has: SIGPIPE ignored, a signal blocked.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    // The opener reads its signal state with the shell's builtins before it
    // runs any command: a shell waiting for a command of its own blocks every
    // signal for a moment, and clears its mask after each command, so a
    // reading taken then says nothing of the state the opener started with.
    const std::string out = (dir_ / "called").string();
    addScript("xdg-open", "while IFS= read -r line; do case $line in Sig[IB]*) echo \"$line\";; esac; done"
                          " < /proc/$$/status > '" +
                              out + "'\nreadlink /proc/$$/fd/0 >> '" + out + "'\n");
    launchBrowser(browserCandidates(), "http://127.0.0.1:8000/");

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);

    // Read once the opener has ended: a machine under load may keep it
    // running past the launcher's wait.
    for (int i = 0; i < 3000 && !children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string state = called();
    EXPECT_NE(state.find("\n/dev/null\n"), std::string::npos) << state;
    // The C library's own real-time signals (32 and up) are not the
    // server's to change; every classic signal is unblocked and not ignored.
    auto mask = [&state](const char* field) {
        const std::size_t at = state.find(field);
        return at == std::string::npos ? ~0ull : std::stoull(state.substr(at + std::strlen(field)), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk:\t") & 0x7FFFFFFFull, 0u) << state;
    EXPECT_EQ(mask("SigIgn:\t") & 0x7FFFFFFFull, 0u) << state;
    EXPECT_EQ(children(), "");
}

TEST_F(KLBrowserLauncherTest, AnOpenerThatOutlivesTheWaitIsReapedWhenItEnds)
{
    const std::string go = (dir_ / "go").string();
    addScript("browser", "i=0\nwhile [ ! -e '" + go + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
    EXPECT_TRUE(KLPlatformLauncher::start("browser", {}, std::chrono::milliseconds(0)));
    EXPECT_NE(children(), "") << "still running after the wait";
    std::ofstream(go) << "";
    for (int i = 0; i < 3000 && !children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(children(), "") << "left behind as a zombie";
    EXPECT_FALSE(KLPlatformLauncher::start("missing", {}, std::chrono::milliseconds(0)));
}

TEST_F(KLBrowserLauncherTest, CandidatesAreTriedInOrderWhenTheOpenerIsMissing)
{
    addOpener("firefox");
    addOpener("konqueror");
    launchBrowser(browserCandidates(), "https://localhost:8011/");
    EXPECT_EQ(called(), "firefox\nhttps://localhost:8011/\n");
}

TEST_F(KLBrowserLauncherTest, OnlyWebUrlsAreHandedOn)
{
    addOpener("xdg-open");
    for (const char* url : {"file:///etc/passwd", "/bin/sh", "javascript:alert(1)", "HTTP://x", ""}) {
        launchBrowser(browserCandidates(), url);
        EXPECT_FALSE(fs::exists(dir_ / "called")) << url;
    }
}

TEST_F(KLBrowserLauncherTest, NoOpenerAtAllIsNotAnError)
{
    launchBrowser(browserCandidates(), "http://127.0.0.1:8000/");
    EXPECT_FALSE(fs::exists(dir_ / "called"));
}

TEST_F(KLBrowserLauncherTest, OnlyHtmlDocumentsAreHandedToTheIntentionJob)
{
    addOpener("xdg-open");
    {
        KLFendalScheduler2 scheduler;
        for (const char* type : {"TEXT/HTML", "text/plain", "", "text/html; charset=utf-8"})
            EXPECT_FALSE(openDocument(&scheduler, "http://127.0.0.1:1/", type)) << type;
        EXPECT_TRUE(openDocument(&scheduler, "http://127.0.0.1:2/", "text/html"));
        for (int i = 0; i < 500 && called().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(called(), "xdg-open\nhttp://127.0.0.1:2/\n");
    EXPECT_EQ(children(), "");
}

} // namespace
