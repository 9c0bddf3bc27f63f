// KLOutputQueue: see the header.
#include "network/kltransceiver/KLOutputQueue.h"

#include "network/KLSocketIPvx.h"
#include "platform/KLPlatformFiles.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

// One sendfile moves at most this much; the socket takes less anyway.
constexpr std::uint64_t fileSendLimit = std::uint64_t{1} << 30;

} // namespace

KLOutputQueue::~KLOutputQueue()
{
    clear();
}

std::uint64_t KLOutputQueue::unread(const Entry& entry)
{
    return entry.isFile ? entry.left : entry.buffer->unreadSize();
}

void KLOutputQueue::closeFile(Entry& entry)
{
    if (entry.descriptor >= 0) {
        klplatform::closeFile(entry.descriptor);
        entry.descriptor = -1;
        entry.hold.reset();
        --openFiles_;
    }
}

void KLOutputQueue::append(std::unique_ptr<KLStringBuf> buffer)
{
    if (cutShort_ || !buffer || buffer->unreadSize() == 0)
        return;
    size_ += buffer->unreadSize();
    Entry entry;
    entry.buffer = std::move(buffer);
    entries_.push_back(std::move(entry));
}

void KLOutputQueue::appendFile(KLFileRange range)
{
    if (cutShort_ || range.length == 0) {
        klplatform::closeFile(range.descriptor);
        return;
    }
    if (range.length <= smallFile) {
        appendSmallFile(range);
        return;
    }
    Entry entry;
    entry.isFile = true;
    entry.descriptor = range.descriptor;
    entry.offset = range.offset;
    entry.left = range.length;
    entry.hold = std::move(range.hold);
    size_ += entry.left;
    ++openFiles_;
    entries_.push_back(std::move(entry));
}

void KLOutputQueue::appendSmallFile(KLFileRange range)
{
    // Read now: the answer holds no descriptor while it waits, and its bytes
    // are those of the file that was checked, whatever its name leads to
    // later.
    char bytes[smallFile];
    const auto want = static_cast<std::size_t>(range.length);
    std::size_t found = 0;
    while (found < want) {
        const long n = klplatform::readFileAt(range.descriptor, bytes + found, want - found, range.offset + found);
        if (n <= 0)
            break;
        found += static_cast<std::size_t>(n);
    }
    klplatform::closeFile(range.descriptor);
    if (found > 0) {
        const std::string_view read(bytes, found);
        if (!entries_.empty() && !entries_.back().isFile) {
            // Usually the answer's head: head and body are one buffer.
            entries_.back().buffer->write(read);
        } else {
            Entry entry;
            entry.buffer = std::make_unique<KLStringBuf>();
            entry.buffer->write(read);
            entries_.push_back(std::move(entry));
        }
        size_ += found;
    }
    // Nothing is queued behind it yet: the cut only keeps anything from
    // being queued later.
    if (found < want)
        cutShort_ = true;
}

void KLOutputQueue::clear()
{
    for (Entry& entry : entries_)
        closeFile(entry);
    entries_.clear();
    size_ = 0;
}

void KLOutputQueue::dropFinishedHead()
{
    while (!entries_.empty() && unread(entries_.front()) == 0) {
        closeFile(entries_.front());
        entries_.pop_front();
    }
}

void KLOutputQueue::cutAt(std::size_t index, std::uint64_t found)
{
    cutShort_ = true;
    Entry& entry = entries_[index];
    size_ -= entry.left - found;
    entry.left = found;
    if (found == 0)
        closeFile(entry);
    while (entries_.size() > index + 1) {
        size_ -= unread(entries_.back());
        closeFile(entries_.back());
        entries_.pop_back();
    }
}

void KLOutputQueue::gather(std::string& text, std::size_t maximum, bool stopAtLargeFile)
{
    dropFinishedHead();
    for (std::size_t i = 0; i < entries_.size() && text.size() < maximum; ++i) {
        Entry& entry = entries_[i];
        if (entry.isFile) {
            if (stopAtLargeFile && entry.left > smallFile)
                break;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(entry.left, maximum - text.size()));
            const std::size_t start = text.size();
            text.resize(start + want);
            std::size_t got = 0;
            while (got < want) {
                const long n =
                    klplatform::readFileAt(entry.descriptor, text.data() + start + got, want - got, entry.offset + got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(start + got);
            if (got < want) {
                cutAt(i, got);
                break;
            }
            continue;
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(maximum - text.size(), entry.buffer->unreadSize()));
        if (count > 0)
            text.append(entry.buffer->readPointer(), count);
    }
}

void KLOutputQueue::consume(std::size_t count)
{
    while (count > 0 && !entries_.empty()) {
        Entry& head = entries_.front();
        const std::uint64_t taken = std::min<std::uint64_t>(count, unread(head));
        if (head.isFile) {
            head.offset += taken;
            head.left -= taken;
        } else if (taken > 0) {
            head.buffer->pubseekoff(static_cast<std::streamoff>(taken), std::ios_base::cur, std::ios_base::in);
        }
        size_ -= taken;
        count -= static_cast<std::size_t>(taken);
        if (unread(head) > 0)
            break;
        closeFile(head);
        entries_.pop_front();
    }
    dropFinishedHead();
}

KLOutputQueue::WriteState KLOutputQueue::write(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent)
{
    const WriteState state = writeHead(socket, maximum, sent);
    // A connection with nothing left to send holds no buffer while it waits.
    if (entries_.empty())
        std::string().swap(gathered_);
    return state;
}

KLOutputQueue::WriteState KLOutputQueue::writeHead(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent)
{
    sent = 0;
    dropFinishedHead();
    if (entries_.empty())
        return WriteState::Moved;
    if (!(entries_.front().isFile && entries_.front().left > smallFile)) {
        const Entry& head = entries_.front();
        const char* bytes = nullptr;
        std::size_t length = 0;
        if (!head.isFile && (entries_.size() == 1 || (entries_[1].isFile && entries_[1].left > smallFile))) {
            // One buffer (an answer's head with a small file's bytes, say):
            // sent from where it is, without a copy.
            bytes = head.buffer->readPointer();
            length = static_cast<std::size_t>(std::min<std::uint64_t>(head.buffer->unreadSize(), maximum));
        } else {
            gathered_.clear();
            gather(gathered_, maximum, true);
            bytes = gathered_.data();
            length = gathered_.size();
        }
        if (length == 0)
            return WriteState::Moved;
        // Is a large file range next after what was gathered? Then the
        // bytes gathered are its head: sent with the hint that more follows.
        bool fileNext = false;
        std::uint64_t ahead = 0;
        for (const Entry& entry : entries_) {
            if (ahead == length) {
                fileNext = entry.isFile && entry.left > smallFile;
                break;
            }
            ahead += unread(entry);
            if (ahead > length)
                break;
        }
        std::size_t count = 0;
        if (fileNext)
            socket.sendMore(bytes, length, count);
        else
            socket.send(bytes, length, count);
        consume(count);
        sent += count;
        if (socket.lastSendFailed())
            return WriteState::Failed;
        if (count < length)
            return WriteState::WouldBlock;
        if (!fileNext)
            return WriteState::Moved;
        dropFinishedHead();
    }
    Entry& file = entries_.front();
    const std::size_t want = static_cast<std::size_t>(std::min(file.left, fileSendLimit));
    std::size_t count = 0;
    switch (socket.sendFile(file.descriptor, file.offset, want, count)) {
    case KLSocketIPvx::FileSendState::Sent:
        consume(count);
        sent += count;
        return count < want ? WriteState::WouldBlock : WriteState::Moved;
    case KLSocketIPvx::FileSendState::WouldBlock:
        return WriteState::WouldBlock;
    case KLSocketIPvx::FileSendState::EndOfFile:
        cutAt(0, 0);
        dropFinishedHead();
        return WriteState::Moved;
    case KLSocketIPvx::FileSendState::Failed:
        break;
    }
    return WriteState::Failed;
}
