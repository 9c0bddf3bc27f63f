// KLOutputQueue without a network: memory and file ranges leave in order,
// only the descriptors handed over are read, small files are read when queued
// and join the write ahead of them, large ones keep their descriptor and go by
// sendfile, and a file that ends early cuts the queue.
#include "network/kltransceiver/KLOutputQueue.h"

#include "network/KLSocketIPvx.h"
#include "platform/KLPlatformFiles.h"

#include "support/KLTestFolder.h"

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
    klplatform::IoStatus sendFile(int fileFd, std::uint64_t offset, std::size_t length, std::size_t& sent) override
    {
        std::string block(std::min(length, perCall_), '\0');
        const long got = klplatform::readFileAt(fileFd, block.data(), block.size(), offset);
        sent = 0;
        if (got < 0)
            return klplatform::IoStatus::Failed;
        if (got == 0)
            return klplatform::IoStatus::EndOfInput;
        calls.push_back("file");
        wire.append(block.data(), static_cast<std::size_t>(got));
        sent = static_cast<std::size_t>(got);
        return klplatform::IoStatus::Done;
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
    std::string file(const std::string& name, const std::string& content)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The file at path, opened as its owner would hand it over.
    static KLFileRange range(const std::string& path, std::uint64_t length)
    {
        KLFileRange r;
        r.descriptor = klplatform::openForReading(path).file.release();
        EXPECT_GE(r.descriptor, 0) << path;
        r.length = length;
        return r;
    }

    // Writes until the queue is empty (bounded).
    static void drain(KLOutputQueue& queue, KLSocketIPvx& socket)
    {
        for (int i = 0; i < 100000 && !queue.empty(); ++i) {
            std::size_t sent = 0;
            if (queue.write(socket, 65536, sent) == klplatform::IoStatus::Failed)
                break;
        }
    }

    KLTestFolder scratch{"kloutq"};
    fs::path folder = scratch.path();
};

// A connection that waits for its next request keeps no storage of the
// writes before: gathered bytes are given back once all of them went out.
TEST_F(KLOutputQueueTest, AQueueThatWentOutHoldsNoGatheringStorage)
{
    KLOutputQueue queue;
    const std::string body = patterned(4000, 'b');
    queue.append(bufferOf("head|"));
    queue.append(bufferOf(body));
    RecordingSocket socket(1 << 20);
    std::size_t sent = 0;
    EXPECT_EQ(klplatform::IoStatus::Done, queue.write(socket, 65536, sent));
    EXPECT_EQ((std::vector<std::string>{"send"}), socket.calls);
    EXPECT_EQ("head|" + body, socket.wire);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(0u, queue.storage());
}

// A buffer gives only the bytes not yet read from it, and the storage of
// a text that went out is handed, emptied, to the next answer this thread
// builds: its head is written into that room, never behind old bytes.
TEST_F(KLOutputQueueTest, OnlyUnreadBytesGoAndAWrittenTextsRoomComesBackEmpty)
{
    KLOutputQueue queue;
    auto partly = bufferOf("read|unread|");
    partly->skip(5);
    queue.append(std::move(partly));
    std::string head(300, 'h');
    head.reserve(1000);
    queue.append(std::move(head));
    RecordingSocket socket(1 << 20);
    std::size_t sent = 0;
    EXPECT_EQ(klplatform::IoStatus::Done, queue.write(socket, 65536, sent));
    EXPECT_EQ("unread|" + std::string(300, 'h'), socket.wire);
    EXPECT_EQ(0u, queue.storage());
    const std::string next = KLOutputQueue::spareText(10);
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), 300u);
}

// Nor does a queue that never held anything, or whose last entry left by any
// way out: written, consumed after a gather (the TLS road), cut short, or
// dropped. Storage is taken again by the next answer.
TEST_F(KLOutputQueueTest, AQueueWithNothingInItHoldsNoStorage)
{
    KLOutputQueue fresh;
    EXPECT_EQ(0u, fresh.storage());

    const std::string large = patterned(KLOutputQueue::smallFile + 100, 'l');
    const std::string path = file("large.bin", large);
    struct Case {
        const char* name;
        void (*empty)(KLOutputQueue& queue, KLSocketIPvx& socket);
    };
    const Case cases[] = {
        {"written", [](KLOutputQueue& queue, KLSocketIPvx& socket) { drain(queue, socket); }},
        {"consumed",
         [](KLOutputQueue& queue, KLSocketIPvx&) {
             std::string text;
             queue.gather(text, 1 << 20);
             queue.consume(text.size());
         }},
        {"cleared", [](KLOutputQueue& queue, KLSocketIPvx&) { queue.clear(); }},
    };
    for (const Case& c : cases) {
        KLOutputQueue queue;
        RecordingSocket socket(1000);
        for (int answer = 0; answer < 2; ++answer) {
            queue.append(bufferOf("head|"));
            queue.appendFile(range(path, large.size()));
            queue.append(bufferOf("tail|"));
            EXPECT_GT(queue.storage(), 0u) << c.name;
            c.empty(queue, socket);
            EXPECT_TRUE(queue.empty()) << c.name;
            EXPECT_EQ(0u, queue.openFiles()) << c.name;
            EXPECT_EQ(0u, queue.storage()) << c.name << ", answer " << answer;
        }
    }

    // A file that ends before its range cuts the queue: what it held goes
    // out, and with it the last of the storage.
    const std::string shortPath = file("short.bin", "only this");
    KLOutputQueue cut;
    cut.append(bufferOf("head|"));
    cut.appendFile(range(shortPath, KLOutputQueue::smallFile + 1));
    cut.append(bufferOf("never|"));
    RecordingSocket socket(1 << 20);
    drain(cut, socket);
    EXPECT_TRUE(cut.cutShort());
    EXPECT_EQ("head|only this", socket.wire);
    EXPECT_EQ(0u, cut.storage());
}

// Answers queued behind one another in a long pipeline leave in order,
// while the finished ones at the head make room and more are queued behind.
TEST_F(KLOutputQueueTest, ALongQueueKeepsItsOrderAsItsHeadGoes)
{
    KLOutputQueue queue;
    std::string expected;
    int queued = 0;
    auto queueOne = [&] {
        const std::string answer = "answer " + std::to_string(queued++) + "|";
        queue.append(bufferOf(answer));
        expected += answer;
    };
    for (int i = 0; i < 1000; ++i)
        queueOne();
    // About two answers go out per write, and one more is queued.
    RecordingSocket socket(24);
    for (int i = 0; i < 100000 && !queue.empty(); ++i) {
        std::size_t sent = 0;
        ASSERT_NE(klplatform::IoStatus::Failed, queue.write(socket, 65536, sent));
        if (queued < 5000)
            queueOne();
    }
    EXPECT_EQ(5000, queued);
    EXPECT_EQ(expected, socket.wire);
    EXPECT_EQ(0u, queue.storage());
}

} // namespace

TEST_F(KLOutputQueueTest, LargeFilesKeepTheirDescriptorAndCountTowardTheSize)
{
    const std::string a = patterned(40000, 'a');
    const std::string b = patterned(50000, 'A');
    KLOutputQueue queue;
    queue.append(bufferOf("HEAD1|"));
    queue.appendFile(range(file("a", a), a.size()));
    queue.append(bufferOf("HEAD2|"));
    queue.appendFile(range(file("b", b), b.size()));
    EXPECT_EQ(12u + a.size() + b.size(), queue.size()) << "a waiting file answer weighs its length";
    EXPECT_EQ(2u, queue.openFiles());

    RecordingSocket socket(1000);
    std::size_t sent = 0;
    EXPECT_EQ(klplatform::IoStatus::WouldBlock, queue.write(socket, 65536, sent));
    EXPECT_EQ((std::vector<std::string>{"more", "file"}), socket.calls)
        << "the head goes with the hint that the body follows, the body by sendfile";
    EXPECT_EQ(1006u, sent);
    EXPECT_EQ(12u + a.size() + b.size() - 1006u, queue.size());

    drain(queue, socket);
    EXPECT_EQ("HEAD1|" + a + "HEAD2|" + b, socket.wire);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(0u, queue.openFiles());
    EXPECT_FALSE(queue.cutShort());
}

TEST_F(KLOutputQueueTest, SmallFilesAreReadWhenQueuedAndGoOutInOneWriteWithTheHeadsAroundThem)
{
    const std::string one = patterned(1024, 'x');
    const std::string two = patterned(KLOutputQueue::smallFile, 'y');
    KLOutputQueue queue;
    queue.append(bufferOf("H1|"));
    queue.appendFile(range(file("one", one), one.size()));
    queue.append(bufferOf("H2|"));
    queue.appendFile(range(file("two", two), two.size()));
    EXPECT_EQ(0u, queue.openFiles()) << "read and closed when queued";
    EXPECT_EQ(6u + one.size() + two.size(), queue.size());
    // What the files hold later does not matter any more.
    file("one", "changed");
    fs::remove(folder / "two");
    RecordingSocket socket(1 << 20);
    std::size_t sent = 0;
    EXPECT_EQ(klplatform::IoStatus::Done, queue.write(socket, 65536, sent));
    EXPECT_EQ((std::vector<std::string>{"send"}), socket.calls);
    EXPECT_EQ("H1|" + one + "H2|" + two, socket.wire);
    EXPECT_TRUE(queue.empty());
}

TEST_F(KLOutputQueueTest, AQueuedFileIsSentFromItsDescriptorWhateverItsNameLeadsToLater)
{
    // Replaced by another file under the same name, by a link to another
    // file, or removed: the bytes that go out are the queued file's.
    const std::string secret = patterned(60000, 'S');
    const std::string other = file("other", secret);
    for (const std::size_t size : {std::size_t{3000}, std::size_t{60000}}) {
        const std::string renamed = patterned(size, 'r'), linked = patterned(size, 'l'), removed = patterned(size, 'm');
        KLOutputQueue queue;
        queue.appendFile(range(file("renamed", renamed), size));
        queue.appendFile(range(file("linked", linked), size));
        queue.appendFile(range(file("removed", removed), size));
        fs::rename(file("new", secret), folder / "renamed");
        fs::remove(folder / "linked");
        fs::create_symlink(other, folder / "linked");
        fs::remove(folder / "removed");
        RecordingSocket socket(7000);
        drain(queue, socket);
        EXPECT_TRUE(socket.wire == renamed + linked + removed) << size;
        EXPECT_FALSE(queue.cutShort()) << size;
        fs::remove(folder / "linked");
    }
}

TEST_F(KLOutputQueueTest, AFileThatEndsEarlyCutsTheQueueAfterWhatItHeld)
{
    struct Case {
        const char* what;
        std::string content;     // what the file holds when it is read
        std::uint64_t announced; // the length queued
        bool cutWhenQueued;      // a small file is read at once
    };
    const std::vector<Case> cases = {
        {"small file that shrank", patterned(60, 's'), 100, true},
        {"small file emptied", "", 500, true},
        {"large file that shrank", patterned(30000, 'L'), 40000, false},
        {"large file emptied", "", 40000, false},
    };
    for (const Case& c : cases) {
        const std::string path = file("shrinking", std::string(c.announced, '-'));
        KLOutputQueue queue;
        queue.append(bufferOf("HEAD|"));
        KLFileRange shrinking = range(path, c.announced);
        file("shrinking", c.content);
        queue.appendFile(shrinking);
        EXPECT_EQ(c.cutWhenQueued, queue.cutShort()) << c.what;
        queue.append(bufferOf("NEXT ANSWER"));
        queue.appendFile(range(path, c.content.size() + 1));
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
    KLFileRange given = range(file("given", content), 50000);
    given.offset = 100;
    KLOutputQueue queue;
    queue.appendFile(given);
    EXPECT_EQ(1u, queue.openFiles());
    RecordingSocket socket(1 << 20);
    drain(queue, socket);
    EXPECT_EQ(content.substr(100, 50000), socket.wire);
    EXPECT_EQ(0u, queue.openFiles());

    KLFileRange small = range(file("small", content), 500);
    small.offset = 69800;
    queue.appendFile(small);
    EXPECT_EQ(0u, queue.openFiles());
    drain(queue, socket);
    EXPECT_EQ(content.substr(100, 50000) + content.substr(69800, 200), socket.wire)
        << "the file ends 200 bytes after the offset";
    EXPECT_TRUE(queue.cutShort());

    KLOutputQueue other;
    other.appendFile(range(file("empty", ""), 0));
    EXPECT_TRUE(other.empty()) << "an empty range queues nothing";
    EXPECT_EQ(0u, other.openFiles());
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

namespace {

// What an answer held in memory keeps taken (its share of a budget) comes as
// the hold of an empty range behind it: it goes with the answer's bytes and
// is let go once they all went out, not when they were queued; with nothing
// queued, or a queue cut short, it is let go at once.
TEST_F(KLOutputQueueTest, AnEmptyRangesHoldGoesWithTheBytesQueuedBeforeIt)
{
    KLOutputQueue queue;
    auto hold = std::make_shared<int>(0);
    queue.append(bufferOf("head|"));
    queue.append(bufferOf("body"));
    KLFileRange none;
    none.hold = hold;
    queue.appendFile(std::move(none));
    EXPECT_EQ(2, hold.use_count());
    EXPECT_EQ(9u, queue.size());

    RecordingSocket socket(6);
    std::size_t sent = 0;
    queue.write(socket, 65536, sent);
    EXPECT_EQ(2, hold.use_count()) << "let go with " << socket.wire.size() << " bytes sent";
    for (int i = 0; i < 10 && !queue.empty(); ++i)
        queue.write(socket, 65536, sent);
    EXPECT_EQ("head|body", socket.wire);
    EXPECT_EQ(1, hold.use_count());

    KLOutputQueue empty;
    KLFileRange alone;
    alone.hold = hold;
    empty.appendFile(std::move(alone));
    EXPECT_EQ(1, hold.use_count());
}

} // namespace
