// KLTransceiverConnection: input and output buffering of one connection, its
// close-after-the-answer steps and the marks the socket jobs read.
#include "network/kltransceiver/KLTransceiverConnection.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLSocketIPvx.h"
#include "network/kltransceiver/KLTransceiver.h"

#include <algorithm>
#include <string_view>

KLTransceiverConnection::KLTransceiverConnection(KLTransceiver* hub, const std::string& ownerName,
                                                 const std::string& notifyName,
                                                 const KLServerCallback_t& peerRecord,
                                                 KLConnectionRemover remover,
                                                 std::uint64_t timeoutMicroseconds)
    : KLJobWithTimeout(timeoutMicroseconds),
      ownerName_(ownerName),
      notifyName_(notifyName),
      hub_(hub),
      remover_(std::move(remover)),
      peerRecord_(peerRecord),
      closingTimer_(timeoutMicroseconds) {}

KLTransceiverConnection::~KLTransceiverConnection() {
    detachFromBus();
    std::scoped_lock lock(busyLock(), outputLock_, inputLock_);
    output_.clear();
}

bool KLTransceiverConnection::joinJoinedTask(const std::string& taskName) {
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    currentTaskName_ = taskName;
    return KLJobWithTimeout::joinJoinedTask(taskName);
}

bool KLTransceiverConnection::leaveCurrentJoinedTask(const std::string& taskName) {
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    currentTaskName_.clear();
    return KLJobWithTimeout::leaveCurrentJoinedTask(taskName);
}

std::string KLTransceiverConnection::currentTaskName() {
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    return currentTaskName_;
}

const KLServerCallback_t& KLTransceiverConnection::peerRecord() {
    // Fixed at construction: the reference stays valid and unchanged.
    return peerRecord_;
}

bool KLTransceiverConnection::timedOut() {
    if (closeRequested_) return closingTimer_.expired();
    if (closed_) return true;
    if (processing_ > 0) {
        // A request of this connection is being worked on (a long script):
        // that is activity, not silence.
        touch();
        return false;
    }
    return KLJobWithTimeout::timedOut();
}

int KLTransceiverConnection::appendInput(const char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return 0;
    touch();
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        input_.write(std::string_view(bytes, length));
        unreadInput_ = static_cast<std::size_t>(input_.unreadSize());
        hasInput_ = true;
    }
    postDataArrived();
    return 0;
}

void KLTransceiverConnection::postDataArrived() {
    KLJobMessage message(name(), 8, "");
    globalCombinedTask.post(ownerName_, message);
}

long KLTransceiverConnection::receive(KLSocketIPvx* socket) {
    if (socket == nullptr) return receiveFailed;
    char chunk[receiveChunk];
    std::size_t received = 0;
    socket->Receive(chunk, sizeof chunk, received);
    switch (socket->lastReceiveState()) {
    case KLSocketIPvx::ReceiveState::Data:
        // A connection closed after its answer only drains what the peer
        // still sends, so that closing does not reset the answer away.
        if (!closeRequested_) appendInput(chunk, received);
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

int KLTransceiverConnection::takeInput(KLStringBuf* target) {
    bool wasHeldBack;
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        wasHeldBack = unreadInput_ >= inputLimit;
        if (target != nullptr && input_.unreadSize() > 0) {
            target->write(std::string_view(input_.readPointer(), input_.unreadSize()));
        }
        // reset, not a seek: a drained string buffer would keep its storage.
        input_.reset();
        unreadInput_ = 0;
        hasInput_ = false;
    }
    if (wasHeldBack && hub_ != nullptr) hub_->wakeReceiver();
    return 0;
}

int KLTransceiverConnection::queueOutput(std::unique_ptr<KLStringBuf>& buffer) {
    touch();
    if (!buffer || buffer->unreadSize() == 0) return 0;
    {
        std::lock_guard<std::mutex> lock(outputLock_);
        queuedOutput_ += static_cast<std::size_t>(buffer->unreadSize());
        output_.push_back(OutputEntry{std::move(buffer), {}});
        buffer = std::make_unique<KLStringBuf>();
        hasOutput_ = true;
    }
    return 0;
}

int KLTransceiverConnection::queueOutputBytes(const char* bytes, std::size_t length, std::size_t& count) {
    touch();
    count = length;
    auto buffer = std::make_unique<KLStringBuf>();
    if (bytes != nullptr && length > 0) buffer->write(std::string_view(bytes, length));
    std::lock_guard<std::mutex> lock(outputLock_);
    queuedOutput_ += length;
    output_.push_back(OutputEntry{std::move(buffer), {}});
    hasOutput_ = true;
    return 0;
}

void KLTransceiverConnection::queueOutputSource(KLOutputSource source) {
    touch();
    if (!source) return;
    std::lock_guard<std::mutex> lock(outputLock_);
    output_.push_back(
        OutputEntry{std::make_unique<KLStringBuf>(), std::make_shared<KLOutputSource>(std::move(source))});
    hasOutput_ = true;
}

bool KLTransceiverConnection::dropEmptyHeadLocked() {
    // Empty buffers at the head hold nothing back: they are dropped here.
    while (!output_.empty() && !output_.front().source && output_.front().buffer->unreadSize() == 0) {
        output_.pop_front();
    }
    if (!output_.empty()) return true;
    hasOutput_ = false;
    return false;
}

void KLTransceiverConnection::peekOutput(std::string& text, std::size_t maximum) {
    std::lock_guard<std::mutex> lock(outputLock_);
    if (!dropEmptyHeadLocked()) return;
    KLStringBuf& head = *output_.front().buffer;
    std::size_t count = std::min<std::size_t>(maximum, static_cast<std::size_t>(head.unreadSize()));
    if (count > 0) text.append(head.readPointer(), count);
}

void KLTransceiverConnection::consumeOutput(std::size_t count) {
    if (count > 0) touch();  // a draining answer is activity
    std::lock_guard<std::mutex> lock(outputLock_);
    if (output_.empty()) return;
    OutputEntry& head = output_.front();
    std::size_t available = static_cast<std::size_t>(head.buffer->unreadSize());
    std::size_t taken = std::min(count, available);
    if (taken > 0) {
        head.buffer->pubseekoff(static_cast<std::streamoff>(taken), std::ios_base::cur, std::ios_base::in);
        queuedOutput_ -= taken;
    }
    if (head.buffer->unreadSize() == 0 && !head.source) output_.pop_front();
    while (!output_.empty() && !output_.front().source && output_.front().buffer->unreadSize() == 0) {
        output_.pop_front();
    }
    // Only an empty queue clears the flag: an empty buffer between full ones
    // must not hide the bytes behind it.
    if (output_.empty()) hasOutput_ = false;
}

void KLTransceiverConnection::refillNext(std::size_t maximum) {
    std::shared_ptr<KLOutputSource> source;
    {
        std::lock_guard<std::mutex> lock(outputLock_);
        std::size_t before = 0;
        for (const OutputEntry& entry : output_) {
            if (entry.source) {
                if (entry.buffer->unreadSize() == 0) source = entry.source;
                break;
            }
            before += static_cast<std::size_t>(entry.buffer->unreadSize());
            // The bytes ahead already fill a send.
            if (before >= maximum) break;
        }
        if (!source) return;
    }
    // The producer reads a file or a pipe: called with no lock held. Only the
    // send job produces, so the entry is not produced for twice meanwhile.
    auto block = std::make_unique<KLStringBuf>();
    bool more = false;
    try {
        more = (*source)(*block);
    } catch (...) {
        more = false;
    }
    std::lock_guard<std::mutex> lock(outputLock_);
    // A reset meanwhile dropped the queue: the block belongs to nobody.
    auto entry = std::find_if(output_.begin(), output_.end(),
                              [&](const OutputEntry& item) { return item.source == source; });
    if (entry == output_.end()) return;
    queuedOutput_ += static_cast<std::size_t>(block->unreadSize());
    entry->buffer = std::move(block);
    if (!more) entry->source = nullptr;
    if (entry->buffer->unreadSize() == 0 && !entry->source) {
        output_.erase(entry);
        if (output_.empty()) hasOutput_ = false;
    }
}

void KLTransceiverConnection::gatherOutput(std::string& text, std::size_t maximum) {
    std::lock_guard<std::mutex> lock(outputLock_);
    if (!dropEmptyHeadLocked()) return;
    for (const OutputEntry& entry : output_) {
        if (text.size() >= maximum) break;
        KLStringBuf& buffer = *entry.buffer;
        const std::size_t count =
            std::min<std::size_t>(maximum - text.size(), static_cast<std::size_t>(buffer.unreadSize()));
        if (count > 0) text.append(buffer.readPointer(), count);
        // A producer may still add bytes that go before the entries behind it.
        if (entry.source) break;
    }
}

void KLTransceiverConnection::consumeGathered(std::size_t count) {
    if (count > 0) touch();  // a draining answer is activity
    std::lock_guard<std::mutex> lock(outputLock_);
    while (count > 0 && !output_.empty()) {
        OutputEntry& head = output_.front();
        const std::size_t taken = std::min(count, static_cast<std::size_t>(head.buffer->unreadSize()));
        if (taken > 0) {
            head.buffer->pubseekoff(static_cast<std::streamoff>(taken), std::ios_base::cur, std::ios_base::in);
            queuedOutput_ -= taken;
            count -= taken;
        }
        if (head.buffer->unreadSize() > 0 || head.source) break;
        output_.pop_front();
    }
    while (!output_.empty() && !output_.front().source && output_.front().buffer->unreadSize() == 0) {
        output_.pop_front();
    }
    if (output_.empty()) hasOutput_ = false;
}

void KLTransceiverConnection::send(KLSocketIPvx* socket) {
    if (socket == nullptr) return;
    // The head of an answer and the start of its body go out in one write.
    refillNext(sendChunk);
    std::string text;
    gatherOutput(text, sendChunk);
    if (text.empty()) return;
    std::size_t sent = 0;
    socket->send(text.data(), text.size(), sent);
    if (socket->lastSendFailed()) markBroken();
    consumeGathered(sent);
    outputSent(sent);
}

void KLTransceiverConnection::outputSent(std::size_t count) {
    if (closeRequested_ && count > 0) closingTimer_.restart(timeoutMicroseconds());
}

void KLTransceiverConnection::reset() {
    std::string task = currentTaskName();
    if (!task.empty()) leaveJoinedTask(task);
    {
        std::lock_guard<std::recursive_mutex> lock(busyLock());
        currentTaskName_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        input_.reset();
        unreadInput_ = 0;
        hasInput_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(outputLock_);
        output_.clear();
        queuedOutput_ = 0;
    }
    hasOutput_ = false;
}

void KLTransceiverConnection::close() {
    // The hub may drop what would otherwise be the last reference inside the
    // removal; this keeps the object (and its busy lock) alive until we return.
    std::shared_ptr<KLTransceiverConnection> self = weak_from_this().lock();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    closed_ = true;
    if (hasOutput_ && hub_ != nullptr) {
        if (!closeRequested_.exchange(true)) {
            closingTimer_.restart(timeoutMicroseconds());
            hub_->wakeSender();
        }
        return;
    }
    removeFromHub();
}

void KLTransceiverConnection::closeNow() {
    std::shared_ptr<KLTransceiverConnection> self = weak_from_this().lock();
    std::lock_guard<std::recursive_mutex> lock(busyLock());
    closed_ = true;
    removeFromHub();
}

void KLTransceiverConnection::removeFromHub() {
    if (remover_ && hub_ != nullptr) remover_(*hub_, this);
}

void KLTransceiverConnection::startLingering() {
    closingTimer_.restart(lingerMicroseconds);
    lingering_ = true;
}

bool KLTransceiverConnection::wantsRead() const {
    if (inputEnded_) return false;
    if (lingering_) return true;
    if (closeRequested_) return false;
    return unreadInput_ < inputLimit && queuedOutput_ < outputLimit;
}

bool KLTransceiverConnection::wantsWrite() const {
    return hasOutput_ || (closeRequested_ && !lingering_);
}

void KLTransceiverConnection::beginProcessing() {
    touch();
    ++processing_;
}

void KLTransceiverConnection::endProcessing() {
    touch();
    if (--processing_ == 0 && inputEnded_ && hub_ != nullptr) hub_->wakeReceiver();
}

void KLTransceiverConnection::markInputEnded() {
    inputEnded_ = true;
}

bool KLTransceiverConnection::finished() const {
    // Order matters: a server clears has-input only after it marked itself
    // processing, and queues its answer before it unmarks.
    return inputEnded_ && !hasInput_ && processing_ == 0 && !hasOutput_;
}
