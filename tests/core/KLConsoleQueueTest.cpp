#include "core/KLConsoleQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes everything the queue gives for the ready streams, as the console's
// writer would when both streams take all they are given.
std::string drain(KLConsoleQueue& queue)
{
    std::string written;
    for (int stream; (stream = queue.next(true, true)) >= 0;) {
        const auto which = static_cast<KLConsoleQueue::Stream>(stream);
        written += (which == KLConsoleQueue::Out ? "out:" : "err:") + std::string(queue.front(which));
        queue.consumed(which, queue.front(which).size());
    }
    return written;
}

TEST(KLConsoleQueue, AccessLogLinesPastTheBoundAreDroppedCountedAndToldOfOnceOutputFlows)
{
    KLConsoleQueue queue(15);
    EXPECT_TRUE(queue.add(KLConsoleQueue::Out, "log 1\nlog 2\n", true));
    EXPECT_FALSE(queue.add(KLConsoleQueue::Out, "log 3\nlog 4\n", true));
    // A shorter line fits under the bound again, but nothing was written:
    // standard output is still blocked and no notice is queued.
    EXPECT_TRUE(queue.add(KLConsoleQueue::Out, "x\n", true));
    EXPECT_FALSE(queue.add(KLConsoleQueue::Out, "log 5\n", true));
    EXPECT_EQ(queue.droppedLines(), 3u);
    // Start-up and error lines are never dropped, past the bound too.
    EXPECT_TRUE(queue.add(KLConsoleQueue::Err, "error line that is long\n", false));
    EXPECT_TRUE(queue.add(KLConsoleQueue::Out, "start-up\n", false));
    EXPECT_EQ(queue.lines(), 5u);

    // Partly taken: still blocked, still no notice.
    queue.consumed(KLConsoleQueue::Out, 6);
    EXPECT_EQ(queue.lines(), 4u);
    EXPECT_EQ(queue.droppedLines(), 3u);
    // Standard output takes everything that waited: one notice follows it.
    EXPECT_EQ(drain(queue),
              "out:log 2\nout:x\nerr:error line that is long\nout:start-up\nout:" + KLConsoleQueue::droppedNotice(3));
    EXPECT_EQ(queue.droppedLines(), 0u);
    EXPECT_TRUE(queue.add(KLConsoleQueue::Out, "log 6\n", true));
    EXPECT_EQ(drain(queue), "out:log 6\n") << "told once";
    EXPECT_EQ(KLConsoleQueue::droppedNotice(3), "3 access-log lines dropped while standard output was blocked\n");
}

TEST(KLConsoleQueue, StreamsGoInTheOrderWrittenWhileBothTakeAndApartWhenOneIsStuck)
{
    KLConsoleQueue queue(1000);
    queue.add(KLConsoleQueue::Out, "a\n", false);
    queue.add(KLConsoleQueue::Err, "b\n", false);
    queue.add(KLConsoleQueue::Out, "c\n", false);
    EXPECT_EQ(queue.next(true, true), KLConsoleQueue::Out);
    // Standard output does not take anything: standard error goes on.
    EXPECT_EQ(queue.next(false, true), KLConsoleQueue::Err);
    queue.consumed(KLConsoleQueue::Err, 2);
    EXPECT_EQ(queue.next(false, true), -1);
    EXPECT_EQ(drain(queue), "out:a\nout:c\n");
    EXPECT_TRUE(queue.empty());
}

TEST(KLConsoleQueue, PartlyWrittenTextResumesWhereItStoppedAndClearCountsWhatIsLeft)
{
    KLConsoleQueue queue(1000);
    queue.add(KLConsoleQueue::Out, "one\ntwo\n", false);
    queue.add(KLConsoleQueue::Err, "three\n", false);
    queue.consumed(KLConsoleQueue::Out, 5);
    EXPECT_EQ(queue.front(KLConsoleQueue::Out), "wo\n");
    EXPECT_EQ(queue.bytes(), 9u);
    EXPECT_EQ(queue.lines(), 2u);
    EXPECT_EQ(queue.clear(), 2u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.next(true, true), -1);
}

} // namespace
