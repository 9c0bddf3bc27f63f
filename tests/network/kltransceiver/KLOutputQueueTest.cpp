// KLOutputQueue without a network: memory and file ranges leave in order,
// files are opened only at the head, small files join the write ahead of
// them, large ones go by sendfile, and a file that ends early cuts the queue.
#include "network/kltransceiver/KLOutputQueue.h"

#include "network/KLSocketIPvx.h"
#include "platform/KLPlatformFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Takes at most perCall bytes per call and records which call it was.
class RecordingSocket : public KLSocketIPvx {
public:
    explicit RecordingSocket(std::size_t perCall) : perCall_(perCall) {}

    int send(const char* bytes, std::size_t length, std::size_t& sent) override
    {
        return take("send", bytes, length, sent);
    }
    int sendMore(const char* bytes, std::size_t length, std::size_t& sent) override
    {
        return take("more", bytes, length, sent);
    }
    FileSendState sendFile(int fileFd, std::uint64_t offset, std::size_t length, std::size_t& sent) override
    {
        std::string block(std::min(length, perCall_), '\0');
        const long got = klplatform::readFileAt(fileFd, block.data(), block.size(), offset);
        sent = 0;
        if (got < 0)
            return FileSendState::Failed;
        if (got == 0)
            return FileSendState::EndOfFile;
        calls.push_back("file");
        wire.append(block.data(), static_cast<std::size_t>(got));
        sent = static_cast<std::size_t>(got);
        return FileSendState::Sent;
    }

    std::string wire;
    std::vector<std::string> calls;

private:
    int take(const char* call, const char* bytes, std::size_t length, std::size_t& sent)
    {
        calls.push_back(call);
        sent = std::min(length, perCall_);
        wire.append(bytes, sent);
        return sent == length ? 0 : 3;
    }

    std::size_t perCall_;
};

std::unique_ptr<KLStringBuf> bufferOf(const std::string& text)
{
    auto buffer = std::make_unique<KLStringBuf>();
    buffer->write(text);
    return buffer;
}

std::string patterned(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i % 23);
    return text;
}

class KLOutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder =
            fs::temp_directory_path() / ("kloutq" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string file(const std::string& name, const std::string& content)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static KLFileRange range(const std::string& path, std::uint64_t length)
    {
        KLFileRange r;
        r.path = path;
        r.length = length;
        return r;
    }

    // Writes until the queue is empty (bounded).
    static void drain(KLOutputQueue& queue, KLSocketIPvx& socket)
    {
        for (int i = 0; i < 100000 && !queue.empty(); ++i) {
            std::size_t sent = 0;
            if (queue.write(socket, 65536, sent) == KLOutputQueue::WriteState::Failed)
                break;
        }
    }

    fs::path folder;
};

} // namespace

TEST_F(KLOutputQueueTest, FilesAreOpenedOnlyAtTheHeadAndCountTowardTheSize)
{
    const std::string a = patterned(40000, 'a');
    const std::string b = patterned(50000, 'A');
    KLOutputQueue queue;
    queue.append(bufferOf("HEAD1|"));
    queue.appendFile(range(file("a", a), a.size()));
    queue.append(bufferOf("HEAD2|"));
    queue.appendFile(range(file("b", b), b.size()));
    EXPECT_EQ(12u + a.size() + b.size(), queue.size()) << "a waiting file answer weighs its length";
    EXPECT_EQ(0u, queue.openFiles()) << "nothing opened while waiting";

    RecordingSocket socket(1000);
    std::size_t sent = 0;
    EXPECT_EQ(KLOutputQueue::WriteState::WouldBlock, queue.write(socket, 65536, sent));
    EXPECT_EQ((std::vector<std::string>{"more", "file"}), socket.calls)
        << "the head goes with the hint that the body follows, the body by sendfile";
    EXPECT_EQ(1006u, sent);
    EXPECT_EQ(1u, queue.openFiles()) << "only the file at the head is open";
    EXPECT_EQ(12u + a.size() + b.size() - 1006u, queue.size());

    drain(queue, socket);
    EXPECT_EQ("HEAD1|" + a + "HEAD2|" + b, socket.wire);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(0u, queue.openFiles());
    EXPECT_FALSE(queue.cutShort());
}

TEST_F(KLOutputQueueTest, SmallFilesGoOutInOneWriteWithTheHeadsAroundThem)
{
    const std::string one = patterned(1024, 'x');
    const std::string two = patterned(KLOutputQueue::smallFile, 'y');
    KLOutputQueue queue;
    queue.append(bufferOf("H1|"));
    queue.appendFile(range(file("one", one), one.size()));
    queue.append(bufferOf("H2|"));
    queue.appendFile(range(file("two", two), two.size()));
    RecordingSocket socket(1 << 20);
    std::size_t sent = 0;
    EXPECT_EQ(KLOutputQueue::WriteState::Moved, queue.write(socket, 65536, sent));
    EXPECT_EQ((std::vector<std::string>{"send"}), socket.calls);
    EXPECT_EQ("H1|" + one + "H2|" + two, socket.wire);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(0u, queue.openFiles());
}

TEST_F(KLOutputQueueTest, AFileThatEndsEarlyCutsTheQueueAfterWhatItHeld)
{
    struct Case {
        const char* what;
        std::string content;     // what the file holds when it is sent
        std::uint64_t announced; // the length queued
        bool exists;
    };
    const std::vector<Case> cases = {
        {"small file that shrank", patterned(60, 's'), 100, true},
        {"large file that shrank", patterned(30000, 'L'), 40000, true},
        {"file removed meanwhile", "", 500, false},
    };
    for (const Case& c : cases) {
        const std::string path = (folder / "shrinking").string();
        fs::remove(path);
        if (c.exists)
            file("shrinking", c.content);
        KLOutputQueue queue;
        queue.append(bufferOf("HEAD|"));
        queue.appendFile(range(path, c.announced));
        queue.append(bufferOf("NEXT ANSWER"));
        RecordingSocket socket(7000);
        drain(queue, socket);
        EXPECT_EQ("HEAD|" + c.content, socket.wire) << c.what;
        EXPECT_TRUE(queue.cutShort()) << c.what;
        EXPECT_TRUE(queue.empty()) << c.what;
        EXPECT_EQ(0u, queue.size()) << c.what;
        EXPECT_EQ(0u, queue.openFiles()) << c.what;
    }
}

TEST_F(KLOutputQueueTest, AGivenDescriptorIsSentFromItsOffsetAndClosedWhenDone)
{
    const std::string content = patterned(70000, 'd');
    KLFileRange given;
    given.descriptor = klplatform::openRegularFile(file("given", content));
    ASSERT_GE(given.descriptor, 0);
    given.offset = 100;
    given.length = 50000;
    KLOutputQueue queue;
    queue.appendFile(given);
    EXPECT_EQ(1u, queue.openFiles());
    RecordingSocket socket(1 << 20);
    drain(queue, socket);
    EXPECT_EQ(content.substr(100, 50000), socket.wire);
    EXPECT_EQ(0u, queue.openFiles());

    KLFileRange empty;
    empty.descriptor = klplatform::openRegularFile(file("empty", ""));
    queue.appendFile(empty);
    EXPECT_TRUE(queue.empty()) << "an empty range queues nothing";
    EXPECT_EQ(0u, queue.openFiles());
}

TEST_F(KLOutputQueueTest, GatheringFillsWholeRecordsAcrossEntriesWithoutConsuming)
{
    // How the TLS connection takes its records: full ones until the end.
    const std::string body = patterned(40000, 'g');
    KLOutputQueue queue;
    queue.append(bufferOf(std::string(100, 'h')));
    queue.appendFile(range(file("body", body), body.size()));
    queue.append(bufferOf("tail"));
    std::string all;
    std::vector<std::size_t> records;
    std::string record;
    for (int i = 0; i < 10 && !queue.empty(); ++i) {
        record.clear();
        queue.gather(record, 16384);
        std::string again;
        queue.gather(again, 16384);
        EXPECT_EQ(record, again) << "gathering consumes nothing";
        records.push_back(record.size());
        all += record;
        queue.consume(record.size());
    }
    EXPECT_EQ((std::vector<std::size_t>{16384, 16384, 100 + 40000 + 4 - 2 * 16384}), records);
    EXPECT_EQ(std::string(100, 'h') + body + "tail", all);
}
