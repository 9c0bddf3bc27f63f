// Reading an answer's file: length from the opened file, refusal of kinds
// that could block.
#include "platform/KLPlatformFileReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class KLPlatformFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place and makes the folder, so each test gets its own
        // folder, removed with all it holds in TearDown.
        std::string pattern = (fs::temp_directory_path() / "klfileXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string folder;
};

TEST_F(KLPlatformFileReaderTest, ReadsTheWholeFileInBlocks)
{
    const std::string path = folder + "/a.bin";
    std::string content;
    // 100000 bytes span many 4096-byte blocks and end in a partial one; i * 7 cast to char gives
    // varied bytes, zeros among them.
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << content;

    klplatform::KLPlatformFileReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.length(), content.size());
    std::string read;
    char block[4096];
    // The loop ends at 0 for the end of the file or at a negative result, and neither is appended.
    for (long n; (n = reader.read(block, sizeof block)) > 0;)
        read.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(read, content);
}

TEST_F(KLPlatformFileReaderTest, DirectoriesAreEmptyAndOtherKindsAreRefused)
{
    klplatform::KLPlatformFileReader directory;
    // A directory opens, but its length is 0 and a read gives 0, as for an empty file.
    ASSERT_TRUE(directory.open(folder));
    EXPECT_EQ(directory.length(), 0u);
    char block[16];
    EXPECT_EQ(directory.read(block, sizeof block), 0);

    const std::string fifo = folder + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    klplatform::KLPlatformFileReader pipe;
    // A FIFO is refused at open, so a reader never waits on it for a writer.
    EXPECT_FALSE(pipe.open(fifo));

    klplatform::KLPlatformFileReader missing;
    EXPECT_FALSE(missing.open(folder + "/missing"));
    // A reader that never opened gives -1 from read, unlike the 0 of a directory.
    EXPECT_EQ(missing.read(block, sizeof block), -1);
}

TEST_F(KLPlatformFileReaderTest, UnreadableFileIsRefused)
{
    // Root passes permission checks, so the refusal cannot be seen there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string path = folder + "/secret";
    std::ofstream(path) << "x";
    // No permission bits are left, the owner's read among them.
    fs::permissions(path, fs::perms::none);
    klplatform::KLPlatformFileReader reader;
    EXPECT_FALSE(reader.open(path));
}

} // namespace
