// The protected files as files: names that appear later, links to them, and
// files already found harmless that become protected, on the thread that
// found them harmless or another.
#include "network/site/KLProtectedFiles.h"
#include "platform/KLPlatformTime.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class KLProtectedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(dir_ / "page.html") << "page"; }
    klplatform::KLPathStatus status(const std::string& name) const
    {
        return klplatform::pathStatus((dir_ / name).string()).value();
    }
    std::string key() const { return (dir_ / "key.pem").string(); }

    KLTestFolder folder_{"klprotected"};
    fs::path dir_ = folder_.path();
};

// Nothing is remembered for a file that just changed, so every question
// about it looks at the names again.
TEST_F(KLProtectedFilesTest, NamesThatAppearLaterProtectTheirFileByEveryName)
{
    const KLProtectedFiles files({key()});
    EXPECT_FALSE(files.contains(status("page.html")));
    std::ofstream(key()) << "secret";
    fs::create_hard_link(key(), dir_ / "hard.txt");
    fs::create_symlink("key.pem", dir_ / "soft.txt");
    for (const char* name : {"key.pem", "hard.txt", "soft.txt"})
        EXPECT_TRUE(files.contains(status(name))) << name;
    EXPECT_FALSE(files.contains(status("page.html")));
    fs::remove(key());
    EXPECT_FALSE(files.contains(status("hard.txt")));
}

// A file found harmless is remembered (here at once); giving it a protected
// name changes its link count, so it is looked at again.
TEST_F(KLProtectedFilesTest, RememberedFileThatGetsAProtectedNameIsProtectedAtOnce)
{
    const KLProtectedFiles files({key()}, 1h, 0ms);
    EXPECT_FALSE(files.contains(status("page.html")));
    EXPECT_FALSE(files.contains(status("page.html")));
    fs::create_hard_link(dir_ / "page.html", key());
    EXPECT_TRUE(files.contains(status("page.html")));
}

// A protected name made a symbolic link to a remembered file leaves the file
// as it was; the names are looked at again on the interval.
TEST_F(KLProtectedFilesTest, ProtectedNameLinkedToARememberedFileIsFoundOnTheInterval)
{
    const KLProtectedFiles files({key()}, 1h, 0ms);
    EXPECT_FALSE(files.contains(status("page.html")));
    fs::create_symlink("page.html", key());
    EXPECT_FALSE(files.contains(status("page.html"))) << "remembered until the interval has passed";
    klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(1h).count());
    EXPECT_TRUE(files.contains(status("page.html")));
}

// Each receive loop remembers its own harmless files; once any thread finds
// that the names lead to another file, no loop trusts what it remembered.
TEST_F(KLProtectedFilesTest, ProtectedNameLinkedToAFileAnotherThreadRemembersIsFoundAtOnce)
{
    const KLProtectedFiles files({key()}, 1h, 0ms);
    std::ofstream(dir_ / "other.html") << "other";
    std::latch remembered(1);
    std::latch looked(1);
    bool before = true;
    bool after = false;
    std::thread loop([&] {
        before = files.contains(status("page.html"));
        remembered.count_down();
        looked.wait();
        after = files.contains(status("page.html"));
    });
    remembered.wait();
    fs::create_symlink("page.html", key());
    // Another file asked about on this thread: the names are looked at.
    EXPECT_FALSE(files.contains(status("other.html")));
    looked.count_down();
    loop.join();
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

} // namespace
