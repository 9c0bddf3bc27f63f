// KLTransceiverConnection: input and output buffering of one connection, its
// writes, and the steps of its life after an answer.
#include "network/kltransceiver/KLTransceiverConnection.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "core/KLSharedName.h"
#include "network/KLDescriptorAccount.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <string_view>

KLTransceiverConnection::KLTransceiverConnection(KLTransceiver* hub, const std::string& ownerName,
                                                 const std::string& notifyName, const KLServerCallback_t& peerRecord,
                                                 KLConnectionRemover remover, std::uint64_t timeoutMicroseconds)
    : KLJobWithTimeout(timeoutMicroseconds), ownerName_(klsharedname::of(ownerName)),
      notifyName_(klsharedname::of(notifyName)), hub_(hub), remover_(remover),
      peerRecord_(std::make_shared<const KLPackedServerRecord>(peerRecord)), closingTimer_(timeoutMicroseconds),
      deadline_(timeoutMicroseconds)
{}

KLTransceiverConnection::~KLTransceiverConnection()
{
    detachFromBus();
    std::scoped_lock lock(busyLock(), outputLock_, inputLock_);
    output_.clear();
    syncOutputLocked();
}

void KLTransceiverConnection::joinTaskOnce(const std::string& taskName)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    if (currentJoinedTask() != taskName || taskName.empty())
        joinJoinedTask(taskName);
}

bool KLTransceiverConnection::leaveCurrentJoinedTask(const std::string& taskName)
{
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    // A named task is left and the current one forgotten as well.
    if (taskName.empty())
        return KLJobWithTimeout::leaveCurrentJoinedTask(taskName);
    forgetCurrentJoinedTask();
    return leaveJoinedTask(taskName);
}

bool KLTransceiverConnection::timedOut()
{
    switch (phase_.get()) {
    case KLConnectionPhase::Closing:
    case KLConnectionPhase::Lingering:
        return closingTimer_.expired();
    case KLConnectionPhase::Done:
        return true;
    case KLConnectionPhase::Open:
    case KLConnectionPhase::InputEnded:
        break;
    }
    if (missedRequestDeadline() || (deadlineArmed_ && deadline_.expired()))
        return true;
    // Output that has waited the whole timeout without a byte going out:
    // the peer does not read. Nothing this connection is working on (a
    // script, a request carried over behind the answers) keeps it then.
    if (hasOutput() && KLJobWithTimeout::timedOut())
        return true;
    if (beingProcessed()) {
        // A request of this connection is being worked on (a long script):
        // that is activity, not silence.
        touch();
        return false;
    }
    return KLJobWithTimeout::timedOut();
}

int KLTransceiverConnection::appendInput(const char* bytes, std::size_t length)
{
    if (bytes == nullptr || length == 0)
        return 0;
    touch();
    {
        std::lock_guard<KLSmallLock> lock(inputLock_);
        input_.append(bytes, length);
        unreadInput_ = input_.size();
        // Added, not recomputed from the carried count: the owner changes
        // that without this lock (setCarriedInput).
        heldInput_ += length;
        setWorkMark(InputWaiting, true);
    }
    postDataArrived();
    return 0;
}

void KLTransceiverConnection::postDataArrived()
{
    // Straight to the owning server's work queue (a halted server hears
    // nothing); only an owner that gave no notice is told through the bus.
    if (ownerNotice_) {
        // Folded into the owning loop's notice after its read.
        std::uint8_t reading = Reading;
        if (loopRead_.compare_exchange_strong(reading, Announced) || reading == Announced)
            return;
        ownerNotice_->inputWaiting(*this, false);
        return;
    }
    KLJobMessage message(name(), KLJobMessageInputWaiting, "");
    globalCombinedTask.post(*ownerName_, message);
}

long KLTransceiverConnection::receiveOnItsLoop(KLSocketIPvx* socket)
{
    loopRead_ = Reading;
    const long result = receive(socket);
    if (loopRead_.exchange(NotReading) == Announced && ownerNotice_)
        ownerNotice_->inputWaiting(*this, true);
    return result;
}

long KLTransceiverConnection::receive(KLSocketIPvx* socket)
{
    if (socket == nullptr)
        return receiveFailed;
    char chunk[receiveChunk];
    std::size_t received = 0;
    socket->Receive(chunk, sizeof chunk, received);
    switch (socket->lastReceiveState()) {
    case KLSocketIPvx::ReceiveState::Data:
        // A connection closed after its answer only drains what the peer
        // still sends, so that closing does not reset the answer away.
        if (phase_.get() < KLConnectionPhase::Closing)
            appendInput(chunk, received);
        return static_cast<long>(received);
    case KLSocketIPvx::ReceiveState::Nothing:
        return receivedNothing;
    case KLSocketIPvx::ReceiveState::Closed:
        return receivedEndOfInput;
    case KLSocketIPvx::ReceiveState::Failed:
        break;
    }
    return receiveFailed;
}

int KLTransceiverConnection::takeInput(KLStringBuf* target)
{
    moveInput(target, false);
    return 0;
}

void KLTransceiverConnection::takeInputToCarry(KLStringBuf* target)
{
    moveInput(target, true);
}

void KLTransceiverConnection::moveInput(KLStringBuf* target, bool carry)
{
    bool wasHeldBack;
    {
        std::lock_guard<KLSmallLock> lock(inputLock_);
        wasHeldBack = heldInput_ >= inputLimit;
        // Counted as carried in the same step that takes it from the unread
        // count: the receive job never sees room that is not there.
        if (carry)
            carriedInput_ += input_.size();
        else
            heldInput_ -= input_.size();
        if (target != nullptr && !input_.empty())
            target->adopt(std::move(input_));
        // Given back, not cleared: a connection that waits for its next
        // request holds no input buffer.
        std::string().swap(input_);
        unreadInput_ = 0;
        setWorkMark(InputWaiting, false);
    }
    if (wasHeldBack && inputRoom() > 0 && hub_ != nullptr)
        hub_->wakeReceiver(receiveLoop_);
}

void KLTransceiverConnection::setCarriedInput(std::size_t bytes)
{
    // Only the owner changes the carried count, so no lock: the held count
    // moves by the difference in one atomic step, and a read appended
    // meanwhile adds its own bytes to it, so the receive job never sees
    // room that is not there.
    const std::size_t before = carriedInput_.exchange(bytes);
    const std::size_t heldBefore = heldInput_.fetch_add(bytes - before);
    const std::size_t heldAfter = heldBefore + (bytes - before);
    const bool freed = heldBefore >= inputLimit && heldAfter < inputLimit;
    if (freed && hub_ != nullptr)
        hub_->wakeReceiver(receiveLoop_);
}

std::size_t KLTransceiverConnection::inputRoom() const
{
    // One value, changed under the input lock with its parts: a reader
    // never adds a part from before a move to one from after it.
    const std::size_t held = heldInput_;
    return held < inputLimit ? inputLimit - held : 0;
}

bool KLTransceiverConnection::takeInputToEnd(KLStringBuf* target)
{
    // Read before the input is taken: once the phase says that the input
    // ended, every byte before the end is in the buffer.
    const bool ended = phase_.get() == KLConnectionPhase::InputEnded;
    takeInput(target);
    if (ended)
        setWorkMark(EndUnseen, false);
    return ended;
}

void KLTransceiverConnection::attachSocket(const std::shared_ptr<KLSocketIPvx>& socket)
{
    std::lock_guard<KLSmallLock> lock(outputLock_);
    socket_ = socket;
}

void KLTransceiverConnection::syncOutputLocked()
{
    const auto size = static_cast<std::size_t>(output_.size());
    // The wait for the peer starts with output queued on an empty queue and
    // again whenever the peer takes some.
    if (output_.empty())
        outputStalledSince_ = 0;
    else if (outputStalledSince_ == 0 || size < queuedOutput_)
        outputStalledSince_ = klplatform::wakeNanoseconds();
    queuedOutput_ = size;
    const std::size_t files = output_.openFiles();
    const std::size_t before = queuedFiles_.exchange(files);
    if (files > before)
        KLDescriptorAccount::shared().units()->take(files - before);
    else if (files < before)
        KLDescriptorAccount::shared().units()->release(before - files);
    setWorkMark(OutputQueued, !output_.empty());
}

bool KLTransceiverConnection::aboveBoundLocked() const
{
    return output_.size() >= outputLimit || output_.openFiles() >= fileLimit;
}

int KLTransceiverConnection::queueOutput(std::unique_ptr<KLStringBuf>& buffer)
{
    touch();
    if (!buffer || buffer->unreadSize() == 0)
        return 0;
    std::lock_guard<KLSmallLock> lock(outputLock_);
    output_.append(std::move(buffer));
    buffer = std::make_unique<KLStringBuf>();
    syncOutputLocked();
    return 0;
}

int KLTransceiverConnection::queueOutputBytes(const char* bytes, std::size_t length, std::size_t& count)
{
    touch();
    count = length;
    if (bytes == nullptr || length == 0)
        return 0;
    std::string text(bytes, length);
    std::lock_guard<KLSmallLock> lock(outputLock_);
    output_.append(std::move(text));
    syncOutputLocked();
    return 0;
}

bool KLTransceiverConnection::peekOutput(std::string& text, std::size_t maximum)
{
    std::lock_guard<KLSmallLock> lock(outputLock_);
    const bool wasAboveBound = aboveBoundLocked();
    output_.gather(text, maximum);
    // A file that ended early dropped the rest of the queue.
    syncOutputLocked();
    return wasAboveBound;
}

bool KLTransceiverConnection::consumeOutput(std::size_t count)
{
    std::lock_guard<KLSmallLock> lock(outputLock_);
    const bool wasAboveBound = aboveBoundLocked();
    output_.consume(count);
    syncOutputLocked();
    return wasAboveBound;
}

bool KLTransceiverConnection::takeCutShortLocked()
{
    if (!output_.cutShort() || cutShortSeen_)
        return false;
    cutShortSeen_ = true;
    return true;
}

void KLTransceiverConnection::queueAnswer(std::unique_ptr<KLStringBuf> head, std::unique_ptr<KLStringBuf> body,
                                          const KLFileRange* file)
{
    std::string text;
    if (head)
        head->appendUnread(text, 0, head->unreadSize());
    queueAnswerText(std::move(text), std::move(body), file);
}

void KLTransceiverConnection::queueAnswerText(std::string head, std::unique_ptr<KLStringBuf> body,
                                              const KLFileRange* file)
{
    touch();
    std::shared_ptr<KLSocketIPvx> socket;
    WriteResult result;
    bool cutShort = false;
    {
        std::lock_guard<KLSmallLock> lock(outputLock_);
        // Decided under the lock: with anything of an earlier answer still
        // queued, the send job is on it and this answer waits its turn.
        const bool idle = output_.empty();
        output_.append(std::move(head));
        output_.append(std::move(body));
        if (file != nullptr)
            output_.appendFile(*file);
        syncOutputLocked();
        if (idle && writesInline() && phase_.get() <= KLConnectionPhase::InputEnded)
            socket = socket_.lock();
        if (socket)
            result = writeLocked(*socket);
        else
            cutShort = takeCutShortLocked();
    }
    if (socket)
        afterWrite(socket.get(), result);
    // A small file that ended early when it was read into the queue: the
    // connection ends after what is queued, and takes no further request.
    if (cutShort)
        close();
    // A variant that writes its own way (TLS, under its own lock) writes an
    // accepted connection's answer at once too: every answer of such a
    // connection is queued on the receive loop that owns it. An outgoing
    // endpoint's request is left to the send job.
    if (!writesInline() && servesRequests_ && hasOutput() && phase_.get() <= KLConnectionPhase::InputEnded)
        if (std::shared_ptr<KLSocketIPvx> own = ownSocket())
            send(own.get());
    if (hasOutput() && hub_ != nullptr)
        hub_->wakeSender();
}

std::shared_ptr<KLSocketIPvx> KLTransceiverConnection::ownSocket()
{
    std::lock_guard<KLSmallLock> lock(outputLock_);
    return socket_.lock();
}

KLTransceiverConnection::WriteResult KLTransceiverConnection::writeLocked(KLSocketIPvx& socket)
{
    WriteResult result;
    result.wasAboveBound = aboveBoundLocked();
    // A few rounds: the head of an answer, its file, and the next answer
    // behind it, while the socket takes everything.
    for (int round = 0; round < 4 && !output_.empty(); ++round) {
        std::size_t sent = 0;
        const klplatform::IoStatus state = output_.write(socket, sendChunk, sent);
        result.sent += sent;
        if (state == klplatform::IoStatus::Failed) {
            result.failed = true;
            break;
        }
        if (state == klplatform::IoStatus::WouldBlock)
            break;
    }
    syncOutputLocked();
    result.cutShort = takeCutShortLocked();
    return result;
}

void KLTransceiverConnection::afterWrite(KLSocketIPvx* socket, const WriteResult& result)
{
    if (result.sent > 0) {
        bytesWritten_ += result.sent;
        touch(); // a draining answer is activity
        outputSent(result.sent);
    }
    if (result.failed) {
        markBroken();
        return;
    }
    bool cutShort;
    if (result.cutShort) {
        cutShort = *result.cutShort;
    } else {
        std::lock_guard<KLSmallLock> lock(outputLock_);
        cutShort = takeCutShortLocked();
    }
    // A file ended before the length its answer announced: the peer gets
    // what there was and then the end of the connection.
    if (cutShort)
        close();
    if (result.wasAboveBound && !outputAboveBound()) {
        if (hub_ != nullptr)
            hub_->wakeReceiver(receiveLoop_);
        postDataArrived();
    }
    // What the socket jobs would decide now is carried out here at once: a
    // closing connection whose output is out shuts down, a half-closed one
    // whose last answer is out goes.
    if (decideSend(facts(), KLPollReport{}) == KLSendStep::FinishOutput && socket != nullptr)
        finishOutput(*socket);
    else
        wakeReceiverToRemove();
}

void KLTransceiverConnection::wakeReceiverToRemove()
{
    // Only the receive job removes a connection that outlived its input.
    if (hub_ != nullptr && receiveMayRemove(phase_.get()) &&
        decideReceive(facts(), KLPollReport{}).step == KLReceiveStep::Remove)
        hub_->wakeReceiver(receiveLoop_);
}

void KLTransceiverConnection::send(KLSocketIPvx* socket)
{
    if (socket == nullptr)
        return;
    WriteResult result;
    {
        std::lock_guard<KLSmallLock> lock(outputLock_);
        if (output_.empty() && phase_.get() != KLConnectionPhase::Closing)
            return;
        result = writeLocked(*socket);
    }
    afterWrite(socket, result);
}

void KLTransceiverConnection::outputSent(std::size_t count)
{
    if (count > 0 && phase_.get() == KLConnectionPhase::Closing)
        closingTimer_.restart(timeoutMicroseconds());
}

std::size_t KLTransceiverConnection::bufferStorage()
{
    std::scoped_lock lock(outputLock_, inputLock_);
    const std::size_t input = input_.capacity() > std::string().capacity() ? input_.capacity() : 0;
    return input + output_.storage();
}

std::size_t KLTransceiverConnection::openOutputFiles()
{
    std::lock_guard<KLSmallLock> lock(outputLock_);
    return output_.openFiles();
}

void KLTransceiverConnection::reset()
{
    std::string task = currentTaskName();
    if (!task.empty())
        leaveJoinedTask(task);
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        forgetCurrentJoinedTask();
    }
    {
        std::lock_guard<KLSmallLock> lock(inputLock_);
        std::string().swap(input_);
        unreadInput_ = 0;
        carriedInput_ = 0;
        heldInput_ = 0;
        setWorkMark(InputWaiting, false);
    }
    {
        std::lock_guard<KLSmallLock> lock(outputLock_);
        output_.clear();
        syncOutputLocked();
    }
}

void KLTransceiverConnection::close()
{
    // The hub may drop what would otherwise be the last reference inside the
    // removal; this keeps the object (and its busy lock) alive until we return.
    std::shared_ptr<KLTransceiverConnection> self = weak_from_this().lock();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    const KLConnectionPhase from = phase_.advanceToward(KLConnectionPhase::Closing);
    if (from >= KLConnectionPhase::Closing)
        return;
    closingTimer_.restart(timeoutMicroseconds());
    std::shared_ptr<KLSocketIPvx> socket;
    switch (decideSend(facts(), KLPollReport{})) {
    case KLSendStep::Watch:
    case KLSendStep::Write:
        if (hub_ != nullptr)
            hub_->wakeSender();
        return;
    case KLSendStep::FinishOutput: {
        std::lock_guard<KLSmallLock> output(outputLock_);
        socket = socket_.lock();
    }
        if (socket) {
            finishOutput(*socket);
            return;
        }
        // Nothing more can be said on it.
        break;
    case KLSendStep::Remove:
    case KLSendStep::Idle:
        break;
    }
    phase_.advanceToward(KLConnectionPhase::Done);
    removeFromHub();
}

void KLTransceiverConnection::finishOutput(KLSocketIPvx& socket)
{
    if (!phase_.advance(KLConnectionPhase::Closing, KLConnectionPhase::Lingering))
        return;
    endOutput(socket);
    closingTimer_.restart(lingerMicroseconds);
    // The receive job now reads what the peer still sends, until it ends.
    if (hub_ != nullptr)
        hub_->wakeReceiver(receiveLoop_);
}

void KLTransceiverConnection::endOutput(KLSocketIPvx& socket)
{
    socket.shutdownWrite();
}

void KLTransceiverConnection::closeNow()
{
    std::shared_ptr<KLTransceiverConnection> self = weak_from_this().lock();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    phase_.advanceToward(KLConnectionPhase::Done);
    {
        // Nothing goes out of a removed connection: what it held is given
        // back now, not when the last of its holders lets go.
        std::lock_guard<KLSmallLock> output(outputLock_);
        output_.clear();
        syncOutputLocked();
    }
    removeFromHub();
}

void KLTransceiverConnection::removeFromHub()
{
    if (remover_ && hub_ != nullptr)
        remover_(*hub_, this);
}

void KLTransceiverConnection::markBroken()
{
    phase_.advanceToward(KLConnectionPhase::Done);
    // The receive job removes connections that are done.
    if (hub_ != nullptr)
        hub_->wakeReceiver(receiveLoop_);
}

void KLTransceiverConnection::markInputEnded()
{
    // Set before the phase moves: a reader that sees the end clears it.
    const bool reported = reportsInputEnd_ && phase_.get() == KLConnectionPhase::Open;
    if (reported)
        setWorkMark(EndUnseen, true);
    if (!phase_.advance(KLConnectionPhase::Open, KLConnectionPhase::InputEnded)) {
        // Closed meanwhile: nobody reads any more.
        if (reported)
            setWorkMark(EndUnseen, false);
        phase_.advance(KLConnectionPhase::Lingering, KLConnectionPhase::Done);
        return;
    }
    if (reported)
        postDataArrived();
}

bool KLTransceiverConnection::closeRequested() const
{
    const KLConnectionPhase now = phase_.get();
    return now == KLConnectionPhase::Closing || now == KLConnectionPhase::Lingering;
}

KLConnectionFacts KLTransceiverConnection::facts() const
{
    KLConnectionFacts facts;
    facts.phase = phase_.get();
    // One read: a server marks the connection before it takes its input, and
    // queues an answer before it lets go, so no moment of work_ shows
    // neither work nor output while a request is under way.
    const std::uint8_t work = work_.load();
    facts.workPending = (work & (InputWaiting | EndUnseen)) != 0 || busy(work);
    facts.outputQueued = (work & OutputQueued) != 0;
    facts.nothingWritten = bytesWritten_ == 0;
    facts.roomForInput = inputRoom() > 0 && !outputAboveBound();
    return facts;
}

void KLTransceiverConnection::armDeadline(std::uint64_t microseconds, DeadlineKind kind)
{
    // Arming and disarming follow the connection's own order of events (a
    // handshake ends before the first byte of a request can be read, a
    // header block before its body), so two threads never arm at the same
    // time.
    if (deadlineArmed_ && deadlineKind_ == kind)
        return;
    deadline_.restart(microseconds);
    deadlineKind_ = kind;
    deadlineArmed_ = true;
}

void KLTransceiverConnection::startFirstRequestDeadline(std::uint64_t microseconds)
{
    firstRequest_.restart(microseconds);
    firstRequestArmed_ = true;
    servesRequests_ = true;
    acceptedAt_ = klplatform::steadyNanoseconds();
}

bool KLTransceiverConnection::evictable() const
{
    // Of the deadlines only a body's marks a request the server has taken
    // on; a handshake or a header block under way is nothing owed yet.
    const bool bodyUnderway = deadlineArmed_ && deadlineKind_ == DeadlineKind::Body;
    return servesRequests_ && phase_.get() == KLConnectionPhase::Open && !bodyUnderway && work_.load() == 0;
}

void KLTransceiverConnection::noteProgress()
{
    progressAt_.store(klplatform::wakeNanoseconds(), std::memory_order_relaxed);
}

KLTransceiverConnection::EvictionKey KLTransceiverConnection::evictionKey(std::int64_t acceptedAt,
                                                                          std::int64_t progressAt, std::int64_t now,
                                                                          const KLHttpLimits& limits)
{
    constexpr std::int64_t nanosecondsPerMicrosecond = 1000;
    if (progressAt == 0) {
        const auto grace = static_cast<std::int64_t>(limits.firstStepGraceMicroseconds) * nanosecondsPerMicrosecond;
        return {now - acceptedAt < grace ? KLEvictionTier::Arriving : KLEvictionTier::Stalled, acceptedAt};
    }
    const auto shield = static_cast<std::int64_t>(limits.progressShieldMicroseconds) * nanosecondsPerMicrosecond;
    return {now - progressAt < shield ? KLEvictionTier::Progressing : KLEvictionTier::Stalled, progressAt};
}

bool KLTransceiverConnection::missedRequestDeadline() const
{
    if (firstRequestArmed_ && firstRequest_.expired())
        return true;
    return deadlineArmed_ && deadlineKind_ != DeadlineKind::Handshake && deadline_.expired();
}

bool KLTransceiverConnection::closeWithDeadlineAnswer()
{
    // Nothing can be said on a connection whose handshake is not done.
    const bool handshaking = deadlineArmed_ && deadlineKind_ == DeadlineKind::Handshake;
    const std::uint8_t work = work_.load();
    if (!servesRequests_ || handshaking || !missedRequestDeadline() || phase_.get() != KLConnectionPhase::Open ||
        busy(work) || (work & OutputQueued) != 0)
        return false;
    // From here on only the closing time bounds the connection.
    firstRequestArmed_ = false;
    deadlineArmed_ = false;
    if (hub_ == nullptr) {
        close();
        return true;
    }
    // Answered on the receive loop that owns the connection, as every
    // answer of it is; a request that began meanwhile is left to finish.
    hub_->postToLoop(receiveLoop_, [self = shared_from_this()] {
        if (self->phase() != KLConnectionPhase::Open || self->beingProcessed() || self->hasOutput())
            return;
        if (const std::shared_ptr<KLTransceiverServerL0> owner = self->hub_->findServer(self->ownerName()))
            owner->answerMissedDeadline(*self);
        self->close();
    });
    return true;
}

void KLTransceiverConnection::disarmDeadline()
{
    deadlineArmed_ = false;
}

void KLTransceiverConnection::beginProcessing()
{
    touch();
    setWorkMark(WorkItemRunning, true);
}

void KLTransceiverConnection::endProcessing()
{
    touch();
    setWorkMark(WorkItemRunning, false);
}

void KLTransceiverConnection::setRequestStep(KLExchangeStep step)
{
    static_assert(static_cast<std::uint8_t>(KLExchangeStep::Reading) == 0);
    touch();
    noteProgress();
    const auto bits = static_cast<std::uint8_t>(static_cast<std::uint8_t>(step) << stepShift);
    std::uint8_t before = work_.load();
    while (!work_.compare_exchange_weak(before, static_cast<std::uint8_t>((before & ~stepBits) | bits))) {
    }
    // The last of a half-closed peer's work is done: the receive job looks
    // whether it may go now.
    if (busy(before) && !holdsConnection(step) && (before & WorkItemRunning) == 0)
        wakeReceiverToRemove();
}

void KLTransceiverConnection::setWorkMark(WorkMark mark, bool set)
{
    if (set) {
        work_.fetch_or(mark);
        return;
    }
    const std::uint8_t before = work_.fetch_and(static_cast<std::uint8_t>(~mark));
    // The last of a half-closed peer's work is done: the receive job looks
    // whether it may go now.
    if (busy(before) && !busy(static_cast<std::uint8_t>(before & ~mark)))
        wakeReceiverToRemove();
}
