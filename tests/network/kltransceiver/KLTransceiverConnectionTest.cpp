// KLTransceiverConnection without a hub: output order across partial sends,
// input hand-over with one data-arrived message per chunk, bounds, closing and
// the inactivity timeout.
#include "network/kltransceiver/KLTransceiverConnection.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/http/KLXHeader.h"
#include "platform/KLPlatformFiles.h"
#include "support/KLTestMessageRecorder.h"
#include "support/KLTestSocketJobs.h"
#include "platform/KLPlatformTime.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A socket that takes at most `perCall` bytes per send and hands out queued
// chunks on receive.
class FakeSocket : public KLSocketIPvx {
public:
    // The fake keeps every byte it accepts in `wire`, so tests can compare the exact order.
    // perCall_ caps each send, which forces partial writes whenever the connection offers more
    // than that.
    explicit FakeSocket(std::size_t perCall) : perCall_(perCall) {}

    // Accepts min(length, perCall_) bytes; for example, perCall 3 and length 13 gives sent 3. It
    // returns 0 only when every offered byte was taken and 3 otherwise, which is how a partial
    // write reaches the connection.
    int send(const char* bytes, std::size_t length, std::size_t& sent) override
    {
        sent = std::min(length, perCall_);
        // largestOffer records the biggest length offered, not the bytes accepted, so a test can
        // see how much the connection tries to hand over in one call.
        largestOffer = std::max(largestOffer, length);
        wire.append(bytes, sent);
        ++calls;
        return sent == length ? 0 : 3;
    }

    // Reads up to perCall_ bytes of the file at the given offset into a temporary block and
    // appends what was read. A read of zero reports the file ended early, and a negative read
    // reports failure.
    klplatform::IoStatus sendFile(int fileFd, std::uint64_t offset, std::size_t length, std::size_t& sent) override
    {
        std::string block(std::min(length, perCall_), '\0');
        const long got = klplatform::readFileAt(fileFd, block.data(), block.size(), offset);
        // A negative result from readFileAt counts as nothing sent, so no bytes of the unfilled
        // block reach `wire`.
        sent = got > 0 ? static_cast<std::size_t>(got) : 0;
        wire.append(block.data(), sent);
        ++calls;
        return got > 0    ? klplatform::IoStatus::Done
               : got == 0 ? klplatform::IoStatus::EndOfInput
                          : klplatform::IoStatus::Failed;
    }

    std::string wire;
    int calls = 0;
    // The most bytes one send call was offered.
    std::size_t largestOffer = 0;

private:
    std::size_t perCall_;
};

// Builds a connection with no hub (first argument null) and the given owner name as the message
// target. It has an empty accept record and a timeout in microseconds: the default 115000000 is
// 115 s, and tests passing 100000 get 100 ms.
std::shared_ptr<KLTransceiverConnection> makeConnection(const std::string& owner, KLConnectionRemover remover = nullptr,
                                                        std::uint64_t timeout = 115000000)
{
    return std::make_shared<KLTransceiverConnection>(nullptr, owner, "notify", KLServerCallback_t{}, std::move(remover),
                                                     timeout);
}

// Returns a heap buffer holding the text, in the unique_ptr form that queueOutput takes by
// reference.
std::unique_ptr<KLStringBuf> bufferOf(const std::string& text)
{
    auto buffer = std::make_unique<KLStringBuf>();
    buffer->write(text);
    return buffer;
}

// Sends until the queue is empty (bounded).
void drain(KLTransceiverConnection& connection, FakeSocket& socket)
{
    // The 100000-iteration cap stops a test from hanging if the queue never empties; with perCall
    // 1, the 19 bytes of the first test need only 19 calls.
    for (int i = 0; i < 100000 && connection.hasOutput(); ++i)
        connection.send(&socket);
}

} // namespace

TEST(KLTransceiverConnection, OutputLeavesInQueuedOrderWhateverTheSocketTakes)
{
    // Runs the same scenario with sockets taking 1 byte, 3 bytes and more than everything, so the
    // wire must read the same however the sends are split.
    for (std::size_t perCall : {std::size_t{1}, std::size_t{3}, std::size_t{100000}}) {
        auto connection = makeConnection("owner");
        FakeSocket socket(perCall);
        auto first = bufferOf("first-buffer|");
        auto empty = std::make_unique<KLStringBuf>();
        std::size_t count = 0;
        // queueOutput takes the buffer's contents through the reference; the check after queueing
        // expects the caller's pointer to be left holding an empty buffer.
        connection->queueOutput(first);
        // A zero-length queueOutputBytes reports through count, and the test expects it to leave
        // no trace on the wire.
        connection->queueOutputBytes("", 0, count); // an empty buffer in the middle
        auto second = bufferOf("second");
        connection->queueOutput(second);
        // An empty buffer queues nothing; the test only requires that it changes nothing on the
        // wire or in the order.
        connection->queueOutput(empty); // nothing to queue: stays with the caller
        EXPECT_EQ(0u, first->unreadSize()) << "the caller gets a fresh buffer";
        EXPECT_TRUE(connection->hasOutput());

        connection->send(&socket);
        // "first-buffer|" is 13 bytes, so only perCall values below 13 make the first send
        // partial; with 100000 the first send may already carry "second".
        if (perCall < 13) {
            EXPECT_EQ(std::string("first-buffer|").substr(0, perCall), socket.wire)
                << "a partial send leaves the rest at the head";
        }
        drain(*connection, socket);
        EXPECT_EQ("first-buffer|second", socket.wire) << perCall;
        EXPECT_FALSE(connection->hasOutput());
        EXPECT_EQ(0u, connection->queuedOutputSize());
    }
}

TEST(KLTransceiverConnection, AWriteOffersTheSocketAtMostOneSendsWorthPerCall)
{
    auto connection = makeConnection("owner");
    // 200001 bytes is larger than sendChunk, so the connection has to split this buffer over
    // several offers.
    auto big = bufferOf(std::string(200000, 'a') + "z");
    connection->queueOutput(big);
    auto next = bufferOf("next");
    connection->queueOutput(next);
    // The socket would take 1 MiB per call, so any cap on what is offered comes from the
    // connection itself: largestOffer must equal sendChunk exactly.
    FakeSocket socket(1 << 20);
    drain(*connection, socket);
    EXPECT_EQ(KLTransceiverConnection::sendChunk, socket.largestOffer);
    // Comparing with EXPECT_TRUE keeps a failure from printing both 200005-byte strings.
    EXPECT_TRUE(socket.wire == std::string(200000, 'a') + "znext");
}

TEST(KLTransceiverConnection, ChunksTellTheOwnerAndOneTakeReturnsAllInOrder)
{
    KLTestMessageRecorder owner;
    auto connection = makeConnection(owner.name());
    // Three real chunks of 4, 4 and 5 bytes; the null pointer with length 3 and the zero-length
    // chunk are expected to add nothing.
    connection->appendInput("one,", 4);
    connection->appendInput("two,", 4);
    connection->appendInput("three", 5);
    connection->appendInput(nullptr, 3);
    connection->appendInput("x", 0);
    // Every chunk posts "input is waiting"; the bus folds the ones still
    // queued for the owner, so at least one and only KLJobMessageInputWaiting
    // arrive.
    KLJobMessage marker("marker", static_cast<KLJobMessageCode>(99), "");
    // Messages to one owner are taken to arrive in post order. Once the marker is seen, every
    // input-waiting message posted before it has already arrived or been folded.
    globalCombinedTask.post(owner.name(), marker);
    ASSERT_TRUE(owner.waitForCode("marker", static_cast<KLJobMessageCode>(99)));
    std::vector<KLJobMessageCode> codes = owner.codesFor(connection->name());
    ASSERT_FALSE(codes.empty());
    // At most three messages, one per real chunk; the null and empty appends are expected not to
    // post anything.
    EXPECT_LE(codes.size(), 3u);
    for (KLJobMessageCode code : codes)
        EXPECT_EQ(KLJobMessageInputWaiting, code);
    EXPECT_TRUE(connection->hasInput());

    // takeInput appends to the target rather than replacing it, as the "before:" prefix in the
    // expected text shows.
    KLStringBuf target;
    target.write("before:");
    connection->takeInput(&target);
    EXPECT_EQ("before:one,two,three", std::string(target.readPointer(), target.unreadSize()));
    EXPECT_FALSE(connection->hasInput());
    EXPECT_EQ(0u, connection->unreadInputSize());
    // Taking again from a connection with no input leaves the target empty rather than failing.
    KLStringBuf again;
    connection->takeInput(&again);
    EXPECT_EQ(0u, again.unreadSize());
}

// A kept-alive connection that waits for its next request holds no buffer:
// its input is given back when the owner takes it (or the connection is
// reset), its output queue's room when the last answer went out; both are
// taken again by the next request.
TEST(KLTransceiverConnection, AConnectionWaitingForItsNextRequestHoldsNoBuffers)
{
    auto connection = makeConnection("owner");
    // bufferStorage counts room held by the input and output buffers, so a fresh connection
    // reports zero.
    EXPECT_EQ(0u, connection->bufferStorage());
    // Taking 1000 bytes per call against a 5000-byte answer means five sends, so the queue holds
    // storage between them.
    auto socket = std::make_shared<FakeSocket>(1000);
    connection->attachSocket(socket);
    const std::string request(3000, 'r');
    const std::string answer(5000, 'a');
    // There are three ways of handing input back: taking it, taking it to carry and then marking
    // nothing carried, or resetting the connection. Each must release the input's storage.
    const char* const ways[] = {"taken", "carried", "reset"};
    std::string expected;
    for (const char* way : ways) {
        connection->appendInput(request.data(), request.size());
        // Storage must cover at least the 3000 bytes just appended.
        EXPECT_GE(connection->bufferStorage(), request.size()) << way;
        KLStringBuf taken;
        if (std::string(way) == "taken") {
            connection->takeInput(&taken);
        } else if (std::string(way) == "carried") {
            connection->takeInputToCarry(&taken);
            // setCarriedInput(0) records that none of the carried input is still pending, which is
            // what lets its storage go.
            connection->setCarriedInput(0);
        } else {
            connection->reset();
        }
        // The socket takes a fifth of the answer at a time: the rest waits.
        connection->queueAnswer(bufferOf(answer), nullptr);
        // No send has run yet, so the whole queued answer still occupies storage.
        EXPECT_GT(connection->bufferStorage(), 0u) << way;
        drain(*connection, *socket);
        expected += answer;
        // Once the last answer is out, the queue's room is given back, so a connection waiting for
        // its next request costs no buffer memory.
        EXPECT_EQ(0u, connection->bufferStorage()) << way;
    }
    // The three 5000-byte answers must arrive back to back, 15000 bytes in all.
    EXPECT_EQ(expected, socket->wire);
}

TEST(KLTransceiverConnection, ReadingStopsAboveTheInputAndOutputBoundsAndResumes)
{
    auto connection = makeConnection("nobody");
    // testReceiveJobReads tells whether the receive job would read now; a fresh connection should.
    EXPECT_TRUE(testReceiveJobReads(*connection));
    std::string chunk(KLTransceiverConnection::receiveChunk, 'i');
    // Appends in receiveChunk steps until unread input reaches inputLimit; the last step may
    // overshoot the limit by less than one chunk.
    while (connection->unreadInputSize() < KLTransceiverConnection::inputLimit) {
        connection->appendInput(chunk.data(), chunk.size());
    }
    // Reading pauses at the input bound and resumes as soon as the owner takes the input.
    EXPECT_FALSE(testReceiveJobReads(*connection));
    KLStringBuf target;
    connection->takeInput(&target);
    EXPECT_TRUE(testReceiveJobReads(*connection));

    // A queue holding exactly outputLimit bytes already counts as at the bound, since reading
    // stops with it.
    auto answer = bufferOf(std::string(KLTransceiverConnection::outputLimit, 'o'));
    connection->queueOutput(answer);
    EXPECT_FALSE(testReceiveJobReads(*connection)) << "a peer that does not read gets no more requests read";
    FakeSocket socket(4096);
    // One send of 4096 bytes takes the queue just under the bound, so reading resumes while most
    // of the answer is still queued.
    connection->send(&socket);
    EXPECT_TRUE(testReceiveJobReads(*connection));

    // Once the input has ended, reading stays off whatever the bounds are.
    connection->markInputEnded();
    EXPECT_FALSE(testReceiveJobReads(*connection));
}

TEST(KLTransceiverConnection, QueuedBuffersGoOutTogetherAndPartialWritesResumeInOrder)
{
    auto connection = makeConnection("owner");
    // The empty part in the middle must neither split the single write nor add bytes.
    for (const char* part : {"status line|", "header|", "", "body"}) {
        auto buffer = bufferOf(part);
        connection->queueOutput(buffer);
    }
    FakeSocket wide(1 << 16);
    connection->send(&wide);
    // A single call shows the connection gathers all queued buffers into one write when the socket
    // can take them.
    EXPECT_EQ(1, wide.calls) << "one write for the whole answer";
    EXPECT_EQ("status line|header|body", wide.wire);
    EXPECT_FALSE(connection->hasOutput());
    EXPECT_EQ(0u, connection->queuedOutputSize());

    for (const char* part : {"abc", "de", "fgh"}) {
        auto buffer = bufferOf(part);
        connection->queueOutput(buffer);
    }
    FakeSocket narrow(4);
    // With room for 4 bytes, the write takes "abc" and the first byte of "de", leaving "e" plus
    // "fgh", 4 bytes, queued.
    connection->send(&narrow);
    EXPECT_EQ("abcd", narrow.wire) << "a write may end inside a later buffer";
    EXPECT_EQ(4u, connection->queuedOutputSize());
    drain(*connection, narrow);
    EXPECT_EQ("abcdefgh", narrow.wire);
    EXPECT_FALSE(connection->hasOutput());
}

// The way a transport that writes the queue itself (TLS) takes its bytes:
// peek copies without consuming, consume removes what went out, and both
// keep what the rest of the connection sees (has-output, the queued size,
// the bound) in step with the queue.
TEST(KLTransceiverConnection, PeekedOutputStaysQueuedUntilConsumed)
{
    auto connection = makeConnection("owner");
    std::string text;
    // peekOutput appends to `text` and returns whether the queue was at its bound; an empty queue
    // gives false and appends nothing. Later peeks clear `text` first.
    EXPECT_FALSE(connection->peekOutput(text, 100));
    EXPECT_EQ(text, "") << "an empty queue gives nothing";
    EXPECT_FALSE(connection->consumeOutput(10));
    EXPECT_FALSE(connection->hasOutput()) << "and stays unchanged";

    for (const char* part : {"head|", "body"}) {
        auto buffer = bufferOf(part);
        connection->queueOutput(buffer);
    }
    // A peek of 7 bytes spans all of "head|" (5 bytes) and the first 2 of "body".
    EXPECT_FALSE(connection->peekOutput(text, 7));
    EXPECT_EQ(text, "head|bo") << "across queued buffers, up to the maximum";
    text.clear();
    connection->peekOutput(text, 100);
    EXPECT_EQ(text, "head|body") << "nothing was consumed";
    EXPECT_EQ(connection->queuedOutputSize(), 9u);

    // Consuming 3 of the 9 queued bytes leaves "d|body", 6 bytes.
    connection->consumeOutput(3);
    EXPECT_TRUE(connection->hasOutput());
    EXPECT_EQ(connection->queuedOutputSize(), 6u);
    text.clear();
    connection->peekOutput(text, 100);
    EXPECT_EQ(text, "d|body");
    connection->consumeOutput(6);
    EXPECT_FALSE(connection->hasOutput());
    EXPECT_EQ(connection->queuedOutputSize(), 0u);

    // Both tell whether the queue was at its bound before they ran.
    auto big = bufferOf(std::string(KLTransceiverConnection::outputLimit, 'x'));
    connection->queueOutput(big);
    text.clear();
    // The queue holds exactly outputLimit bytes, so the peek reports the bound. The consume
    // returns true because the bound held before it ran, and leaves the queue below it. A further
    // consume, starting below the bound, then returns false.
    EXPECT_TRUE(connection->peekOutput(text, 16384));
    EXPECT_TRUE(connection->consumeOutput(text.size()));
    EXPECT_FALSE(connection->outputAboveBound());
    EXPECT_FALSE(connection->consumeOutput(1));
}

TEST(KLTransceiverConnection, CloseEndsTheConnectionsLifeAndResetForgetsEverything)
{
    // Removal through the hub is exercised by the hub's tests; here only
    // the connection's own state.
    auto idle = makeConnection("owner");
    // Closing makes timedOut true at once but does not raise closeRequested, which stays a
    // separate flag.
    idle->close();
    EXPECT_TRUE(idle->timedOut()) << "a closed connection is no longer alive";
    EXPECT_FALSE(idle->closeRequested());

    auto reset = makeConnection("owner");
    auto answer = bufferOf("answer");
    reset->queueOutput(answer);
    reset->appendInput("in", 2);
    // reset drops both the queued output and the pending input, and the connection stays usable
    // for new output afterwards.
    reset->reset();
    EXPECT_FALSE(reset->hasOutput());
    EXPECT_FALSE(reset->hasInput());
    auto later = bufferOf("later");
    reset->queueOutput(later);
    FakeSocket socket(100);
    drain(*reset, socket);
    EXPECT_EQ("later", socket.wire);
}

TEST(KLTransceiverConnection, WorkInProgressAndDrainingOutputKeepAConnectionAlive)
{
    using namespace std::chrono_literals;
    // The fake steady clock is advanced by hand, so 100 ms of silence passes without any real
    // waiting.
    auto connection = makeConnection("owner", nullptr, 100000); // 100 ms
    // While processing is under way, time past the timeout does not count as idleness.
    connection->beginProcessing();
    klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(150ms).count());
    EXPECT_FALSE(connection->timedOut()) << "a long request is not silence";
    connection->endProcessing();

    auto answer = bufferOf(std::string(100, 'x'));
    connection->queueOutput(answer);
    FakeSocket socket(10);
    // More than the timeout passes in all, but every send makes progress.
    for (int i = 0; i < 4; ++i) {
        klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(40ms).count());
        connection->send(&socket);
        EXPECT_FALSE(connection->timedOut()) << "output still flows";
    }
    // 60 bytes are still queued, but 150 ms pass with no send: queued output alone does not keep
    // the connection alive, only progress does.
    klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(150ms).count());
    EXPECT_TRUE(connection->timedOut());
    // touch does not revive a connection once it has timed out.
    connection->touch();
    EXPECT_TRUE(connection->timedOut()) << "a timed-out connection stays timed out";
}

TEST(KLTransceiverConnection, ItsRequestHoldsItFromTheDeliveryUntilTheNextIsReadWhateverElseItDoes)
{
    using namespace std::chrono_literals;
    using Step = KLExchangeStep;
    // Each step gets its own connection, and holdsConnection decides which steps are expected to
    // hold it.
    for (const Step step :
         {Step::Reading, Step::Delivered, Step::AwaitingAnswer, Step::AnswerArrived, Step::Answered}) {
        const bool held = holdsConnection(step);
        auto connection = makeConnection("owner", nullptr, 100000); // 100 ms
        // The first-request deadline of 1000000000 µs lies far beyond the 150 ms advanced, so it
        // cannot cause the timeout checked below.
        connection->startFirstRequestDeadline(1000000000);
        connection->setRequestStep(step);
        EXPECT_EQ(held, connection->facts().workPending) << exchangeStepName(step);
        EXPECT_EQ(!held, connection->evictable()) << exchangeStepName(step);
        klplatform::advanceSteadyClockForTests(std::chrono::nanoseconds(150ms).count());
        // With a 100 ms timeout, steps that do not hold the connection time out after 150 ms of
        // silence; held ones do not.
        EXPECT_EQ(!held, connection->timedOut()) << exchangeStepName(step) << ": a held request is not silence";
        // The connection's other work, kept beside the step, leaves it as it
        // is.
        connection->appendInput("x", 1);
        auto answer = bufferOf("answer");
        connection->queueOutput(answer);
        connection->beginProcessing();
        EXPECT_EQ(step, connection->requestStep()) << exchangeStepName(step);
        // A null target only discards the input here; the request step must come through
        // unchanged.
        connection->takeInput(nullptr);
        FakeSocket socket(64);
        drain(*connection, socket);
        connection->endProcessing();
        EXPECT_EQ(step, connection->requestStep()) << exchangeStepName(step);
        EXPECT_EQ(held, connection->facts().workPending) << exchangeStepName(step);
    }
}

TEST(KLTransceiverConnection, StalledConnectionsGoFirstWhileNewcomersAndThoseThatStepForwardGetTheirTime)
{
    using Tier = KLEvictionTier;
    // Times here are in nanoseconds (ms is 1000000 ns), while the limits are set in microseconds.
    constexpr std::int64_t ms = 1000000;
    KLHttpLimits limits;
    limits.firstStepGraceMicroseconds = 100000;  // 100 ms
    limits.progressShieldMicroseconds = 1000000; // 1 s
    const std::int64_t now = 100000 * ms;
    struct Case {
        const char* what;
        std::int64_t acceptedAt;
        std::int64_t progressAt; // 0: no step yet
        Tier tier;
        std::int64_t since;
    };
    // With no step, a newcomer is Arriving for under the 100 ms grace and Stalled at exactly 100
    // ms. A step within the 1 s shield makes it Progressing, and at exactly 1000 ms it is Stalled.
    // `since` is the accept time without a step and the step time otherwise.
    const Case cases[] = {
        {"no step, grace used up", now - 100 * ms, 0, Tier::Stalled, now - 100 * ms},
        {"no step, within its grace", now - 99 * ms, 0, Tier::Arriving, now - 99 * ms},
        {"accepted just now", now, 0, Tier::Arriving, now},
        {"a step just now", now - 5000 * ms, now, Tier::Progressing, now},
        {"a step within the shield", now - 5000 * ms, now - 999 * ms, Tier::Progressing, now - 999 * ms},
        // Counted from that step: older than a peer accepted since.
        {"a step past the shield", now - 5000 * ms, now - 1000 * ms, Tier::Stalled, now - 1000 * ms},
    };
    for (const Case& c : cases) {
        const KLTransceiverConnection::EvictionKey key =
            KLTransceiverConnection::evictionKey(c.acceptedAt, c.progressAt, now, limits);
        EXPECT_EQ(key.tier, c.tier) << c.what;
        EXPECT_EQ(key.since, c.since) << c.what;
    }

    // A connection's request steps are steps forward.
    auto connection = makeConnection("owner", nullptr, 100000);
    connection->startFirstRequestDeadline(1000000000);
    const std::int64_t accepted = klplatform::steadyNanoseconds();
    // 200 ms after accepting, with no step taken, the 100 ms grace is used up, so the tier is
    // Stalled.
    klplatform::advanceSteadyClockForTests(200 * ms);
    EXPECT_EQ(connection->evictionKey(klplatform::steadyNanoseconds(), limits).tier, Tier::Stalled);
    // Setting a request step counts as progress at the current clock, so `since` moves to at least
    // accepted + 200 ms.
    connection->setRequestStep(KLExchangeStep::Delivered);
    const KLTransceiverConnection::EvictionKey stepped =
        connection->evictionKey(klplatform::steadyNanoseconds(), limits);
    EXPECT_EQ(stepped.tier, Tier::Progressing);
    EXPECT_GE(stepped.since, accepted + 200 * ms);
}

TEST(KLTransceiverConnection, CurrentTaskNameIsACopyTakenUnderTheLock)
{
    KLTestMessageRecorder creator;
    // createJoinedTask returns the new task's name, which the connection then joins and leaves
    // repeatedly.
    std::string task = creator.createJoinedTask("receive_test");
    auto connection = makeConnection("owner");
    EXPECT_TRUE(connection->joinJoinedTask(task));
    // The reader copies the name 1000 times while the main thread leaves and rejoins 200 times;
    // each copy is taken under the lock, so no read sees a name half replaced.
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i)
            (void)connection->currentTaskName();
    });
    for (int i = 0; i < 200; ++i) {
        connection->leaveCurrentJoinedTask("");
        connection->joinJoinedTask(task);
    }
    reader.join();
    EXPECT_EQ(task, connection->currentTaskName());
    // reset leaves the joined task, so the name becomes empty.
    connection->reset();
    EXPECT_EQ("", connection->currentTaskName());
}

// The peer record stays packed: every message read from the connection
// shares the one packed record, and only a reader that asks for the whole
// record (a script's environment) unpacks it.
TEST(KLTransceiverConnection, ThePeerRecordIsSharedPackedByItsMessages)
{
    KLServerCallback_t accepted;
    accepted.kind = KLServerEventAccepted;
    // peerValue looks a key up in this accept record and gives an empty string for a key it does
    // not hold.
    accepted.values = {{"remoteaddress", "127.0.0.1"}, {"remoteport", "40000"}, {"localport", "8080"}};
    auto connection =
        std::make_shared<KLTransceiverConnection>(nullptr, "owner", "notify", accepted, nullptr, 115000000);
    EXPECT_EQ("127.0.0.1", connection->peerValue("remoteaddress"));
    EXPECT_EQ("", connection->peerValue("ID"));

    const std::shared_ptr<const KLPackedServerRecord> record = connection->sharedPeerRecord();
    ASSERT_TRUE(record);
    // Repeated calls return the same pointer, so the packed record is built once and shared rather
    // than rebuilt per call.
    EXPECT_EQ(record, connection->sharedPeerRecord());
    KLXHeader first(KLMessageKindGet, false, KLProtocolHTTP);
    KLXHeader second(KLMessageKindGet, false, KLProtocolHTTP);
    first.setPeerRecord(connection->sharedPeerRecord());
    second.setPeerRecord(connection->sharedPeerRecord());
    // The connection, this test and the two messages.
    EXPECT_EQ(4, record.use_count()) << "a message copies the peer record";
    for (const KLXHeader* message : {&first, &second}) {
        // peerRecord unpacks the shared record back into a full callback equal to the accept
        // record.
        const KLServerCallback_t unpacked = message->peerRecord();
        EXPECT_EQ(accepted.kind, unpacked.kind);
        EXPECT_EQ(accepted.values, unpacked.values);
    }
    // A header never given a peer record unpacks to one with no values.
    EXPECT_TRUE(KLXHeader(KLMessageKindGet, false, KLProtocolHTTP).peerRecord().values.empty());
}

TEST(KLTransceiverConnection, QueuedFileAnswersCountTowardTheBoundAndDrainingBelowItTellsTheOwner)
{
    namespace fs = std::filesystem;
    // The content is 100000 bytes over outputLimit, so the queued file alone puts the connection
    // above the bound.
    const std::string content(KLTransceiverConnection::outputLimit + 100000, 'f');
    const KLTestFolder folder("klconnfile");
    const fs::path path = folder.write("answer.bin", content);
    KLTestMessageRecorder owner;
    auto connection = makeConnection(owner.name());
    KLFileRange range;
    // release hands the descriptor to the range; openOutputFiles falls back to 0 once the answer
    // has drained.
    range.descriptor = klplatform::openForReading(path.string()).file.release();
    ASSERT_GE(range.descriptor, 0);
    range.length = content.size();
    connection->queueAnswer(nullptr, nullptr, &range);
    EXPECT_TRUE(connection->outputAboveBound()) << "a waiting file answer weighs its length";
    EXPECT_FALSE(testReceiveJobReads(*connection)) << "no further request is read meanwhile";
    EXPECT_EQ(1u, connection->openOutputFiles());

    // The first 65536-byte send leaves 34464 bytes over the bound. The test expects three sends to
    // bring it under, which needs more than 100000 bytes out.
    FakeSocket socket(65536);
    connection->send(&socket);
    EXPECT_TRUE(connection->outputAboveBound());
    connection->send(&socket);
    connection->send(&socket);
    EXPECT_FALSE(connection->outputAboveBound());
    EXPECT_TRUE(testReceiveJobReads(*connection));
    // Dropping below the bound posts input-waiting to the owner, so requests that arrived
    // meanwhile are picked up again.
    EXPECT_TRUE(owner.waitForCode(connection->name(), KLJobMessageInputWaiting))
        << "the owner takes pipelined requests again";
    drain(*connection, socket);
    EXPECT_TRUE(socket.wire == content);
    EXPECT_EQ(0u, connection->openOutputFiles());
}

TEST(KLTransceiverConnection, ASmallFileFoundShortWhenQueuedEndsTheConnectionAfterIt)
{
    namespace fs = std::filesystem;
    const KLTestFolder folder("klconnshort");
    const fs::path path = folder.write("short.bin", std::string(60, 's'));
    auto connection = makeConnection("owner");
    KLFileRange range;
    range.descriptor = klplatform::openForReading(path.string()).file.release();
    ASSERT_GE(range.descriptor, 0);
    // The file holds 60 bytes but the range promises 100, so the file is found short when queued.
    range.length = 100; // what the file held when it was checked
    connection->queueAnswer(bufferOf("HEAD|"), nullptr, &range);
    // Finding the file short stops the connection from taking any further request at once.
    EXPECT_NE(KLConnectionPhase::Open, connection->phase()) << "closed at once: no further request is taken";
    // This later answer must never reach the wire, since the connection ends after the short file.
    connection->queueAnswer(bufferOf("NEXT|"), bufferOf("answer"));
    FakeSocket socket(65536);
    drain(*connection, socket);
    // Only the 60 bytes the file holds are sent, with nothing padded up to the promised 100.
    EXPECT_EQ("HEAD|" + std::string(60, 's'), socket.wire) << "what the file held, and nothing behind it";
    EXPECT_EQ(0u, connection->openOutputFiles());
}
