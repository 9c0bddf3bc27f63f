// The kept files through the router that keeps them: what is kept, its
// bounds, and that kept descriptors are given back before a request or a
// script would find no descriptor.
#include "network/site/KLOpenFileCache.h"

#include "core/KLStringBuf.h"
#include "network/site/KLRequestRouter.h"
#include "network/site/KLWinPipeExec.h"
#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"
#include "platform/KLPlatformStopSignal.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using Action = KLRequestRouter::Action;

namespace {

class KLOpenFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 6; ++i) {
            write("large" + std::to_string(i) + ".bin", std::string(KLOpenFileCache::smallFile + 1, 'L'));
            write("small" + std::to_string(i) + ".txt", "small " + std::to_string(i));
        }
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(site_ / name) << text; }
    std::string kept(const std::string& name) const { return fs::canonical(site_).string() + "/" + name; }

    KLTestFolder folder_{"klcache"};
    fs::path site_ = folder_.path();
};

// Small files are kept as their bytes, large ones as a descriptor; past
// either bound the least recently used goes first.
TEST_F(KLOpenFileCacheTest, KeepsWithinItsBoundsAndDropsTheLeastRecentlyUsedFirst)
{
    KLOpenFileCache cache(4, 2);
    KLRequestRouter router(site_.string(), {}, &cache);
    for (const char* path : {"/large0.bin", "/large1.bin", "/large2.bin"})
        ASSERT_EQ(router.route(path, {}).action, Action::SendFile) << path;
    EXPECT_EQ(cache.descriptorsHeld(), 2u);
    EXPECT_EQ(cache.find(kept("large0.bin")), nullptr);
    ASSERT_NE(cache.find(kept("large1.bin")), nullptr);
    // large1 was used last: large2 goes for the next one.
    ASSERT_EQ(router.route("/large3.bin", {}).action, Action::SendFile);
    EXPECT_EQ(cache.find(kept("large2.bin")), nullptr);
    EXPECT_NE(cache.find(kept("large1.bin")), nullptr);

    for (const char* path : {"/small0.txt", "/small1.txt", "/small2.txt"}) {
        const KLRequestRouter::Decision first = router.route(path, {});
        ASSERT_TRUE(first.bytes) << path;
        EXPECT_EQ(*first.bytes, "small " + std::string(1, path[6]));
    }
    EXPECT_EQ(cache.size(), 4u);
    const std::shared_ptr<const KLOpenFileCache::Entry> small = cache.find(kept("small2.txt"));
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(small->file.isOpen());
    EXPECT_EQ(small->mediaType, "text/plain");
    EXPECT_LE(cache.descriptorsHeld(), 2u);
}

// With every descriptor taken, the kept ones are closed for a file not kept
// yet and for a script's pipes: neither is refused for want of one.
TEST_F(KLOpenFileCacheTest, KeptDescriptorsAreGivenBackBeforeAnythingLacksOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor; the sanitizer runtime needs some too";
#endif
    KLPlatformStopSignal::ignoreBrokenPipe();
    write("script.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran'\n");
    fs::permissions(site_ / "script.sh", fs::perms::owner_all);
    KLOpenFileCache& cache = KLOpenFileCache::shared();
    KLRequestRouter router(site_.string(), {});
    const auto keepLargeFiles = [&] {
        for (const char* path : {"/large0.bin", "/large1.bin", "/large2.bin", "/large3.bin", "/large4.bin"})
            ASSERT_EQ(router.route(path, {}).action, Action::SendFile) << path;
        ASSERT_GE(cache.descriptorsHeld(), 5u);
    };
    namespace P = klplatform;
    const long previous = P::setDescriptorLimit(512);
    std::vector<int> filler;
    const auto takeEveryDescriptor = [&filler] {
        for (int spare; (spare = P::duplicateAtLeast(0, 0)) >= 0;)
            filler.push_back(spare);
    };
    const auto giveThemBack = [&filler] {
        for (int spare : filler)
            P::closeDescriptor(spare);
        filler.clear();
    };

    keepLargeFiles();
    takeEveryDescriptor();
    const KLRequestRouter::Decision fresh = router.route("/large5.bin", {});
    const bool freshOpened = fresh.opened.isOpen();
    giveThemBack();

    keepLargeFiles();
    takeEveryDescriptor();
    KLStringBuf input;
    KLStringBuf output;
    const klplatform::ChildOutcome ran =
        KLWinPipeExec::run((site_ / "script.sh").string(), {}, input, output, KLWinPipeExec::Limits{});
    giveThemBack();
    P::setDescriptorLimit(previous);

    EXPECT_EQ(fresh.action, Action::SendFile);
    EXPECT_TRUE(freshOpened);
    EXPECT_EQ(ran, klplatform::ChildOutcome::Finished);
}

} // namespace
