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

// The storage a thread keeps for the next answer it queues: one string
// (spareText), no larger than an answer's head with a small file's bytes,
// and the room of one queue's entries. A kept-alive connection's answer is
// usually queued and written out on the same loop, so its storage goes
// round there. The flag tells a queue let go while the thread ends (after
// this is destroyed) to keep nothing.
template <typename Room>
struct ThreadSpare {
    Room room;
    bool alive = true;
    ~ThreadSpare() { alive = false; }
};
thread_local ThreadSpare<std::string> threadSpareText;
constexpr std::size_t spareTextLimit = 2 * KLOutputQueue::smallFile;
// Entries an answer usually takes: a head and a body, or a head and a file.
constexpr std::size_t entryRoom = 4;

} // namespace

KLOutputQueue::~KLOutputQueue()
{
    clear();
}

std::uint64_t KLOutputQueue::unread(const Entry& entry)
{
    return entry.isFile ? entry.left : entry.text.size() - entry.read;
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

std::size_t KLOutputQueue::storage() const
{
    const std::size_t gathering = gathered_.capacity() > std::string().capacity() ? gathered_.capacity() : 0;
    return entries_.capacity() * sizeof(Entry) + gathering;
}

void KLOutputQueue::push(Entry entry)
{
    if (entries_.capacity() == 0)
        makeRoom();
    entries_.push_back(std::move(entry));
}

std::string KLOutputQueue::spareText(std::size_t room)
{
    std::string text;
    if (threadSpareText.alive) {
        text = std::move(threadSpareText.room);
        // A moved-from string is left empty; its room is what was kept.
        threadSpareText.room.clear();
    }
    text.reserve(room);
    return text;
}

void KLOutputQueue::keepSpare(std::string&& text)
{
    if (!threadSpareText.alive || threadSpareText.room.capacity() > std::string().capacity() ||
        text.capacity() > spareTextLimit)
        return;
    text.clear();
    threadSpareText.room = std::move(text);
}

std::vector<KLOutputQueue::Entry>* KLOutputQueue::spareEntries()
{
    thread_local ThreadSpare<std::vector<Entry>> spare;
    return spare.alive ? &spare.room : nullptr;
}

void KLOutputQueue::makeRoom()
{
    std::vector<Entry>* spare = spareEntries();
    if (spare != nullptr && spare->capacity() > 0)
        entries_.swap(*spare);
    else
        entries_.reserve(entryRoom);
}

void KLOutputQueue::releaseRoom()
{
    entries_.clear();
    std::vector<Entry>* spare = spareEntries();
    if (spare != nullptr && spare->capacity() == 0 && entries_.capacity() <= entryRoom)
        entries_.swap(*spare);
    else
        std::vector<Entry>().swap(entries_);
}

void KLOutputQueue::popFront()
{
    closeFile(front());
    if (!front().isFile)
        keepSpare(std::move(front().text));
    front().text = std::string();
    ++head_;
    compact();
}

void KLOutputQueue::popBack()
{
    closeFile(back());
    entries_.pop_back();
    compact();
}

void KLOutputQueue::compact()
{
    if (head_ == entries_.size()) {
        releaseRoom();
        head_ = 0;
        return;
    }
    // A long pipeline of answers: the finished ones are moved out in one
    // step once they are the larger part, so each costs a constant share.
    if (head_ >= 32 && head_ * 2 >= entries_.size()) {
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void KLOutputQueue::append(std::unique_ptr<KLStringBuf> buffer)
{
    if (cutShort_ || !buffer || buffer->unreadSize() == 0)
        return;
    const std::uint64_t unread = buffer->unreadSize();
    const auto skipped = static_cast<std::size_t>(buffer->readPointer() - buffer->at(0));
    // The buffer's own string, moved out: its bytes are not copied.
    std::string text = std::move(*buffer).str();
    text.resize(skipped + static_cast<std::size_t>(unread));
    Entry entry;
    entry.text = std::move(text);
    entry.read = skipped;
    size_ += unread;
    push(std::move(entry));
}

void KLOutputQueue::append(std::string text)
{
    if (cutShort_ || text.empty())
        return;
    size_ += text.size();
    Entry entry;
    entry.text = std::move(text);
    push(std::move(entry));
}

void KLOutputQueue::appendFile(KLFileRange range)
{
    if (cutShort_ || range.length == 0) {
        klplatform::closeFile(range.descriptor);
        if (!cutShort_ && !empty() && !back().hold)
            back().hold = std::move(range.hold);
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
    push(std::move(entry));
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
        if (!empty() && !back().isFile) {
            // Usually the answer's head: head and body are one buffer.
            back().text.append(read);
        } else {
            Entry entry;
            entry.text.assign(read);
            push(std::move(entry));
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
    std::vector<Entry>().swap(entries_);
    head_ = 0;
    size_ = 0;
}

void KLOutputQueue::dropFinishedHead()
{
    while (!empty() && unread(front()) == 0)
        popFront();
}

void KLOutputQueue::cutAt(std::size_t index, std::uint64_t found)
{
    cutShort_ = true;
    Entry& entry = at(index);
    size_ -= entry.left - found;
    entry.left = found;
    if (found == 0)
        closeFile(entry);
    while (entryCount() > index + 1) {
        size_ -= unread(back());
        popBack();
    }
}

void KLOutputQueue::gather(std::string& text, std::size_t maximum, bool stopAtLargeFile)
{
    dropFinishedHead();
    for (std::size_t i = 0; i < entryCount() && text.size() < maximum; ++i) {
        Entry& entry = at(i);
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
            static_cast<std::size_t>(std::min<std::uint64_t>(maximum - text.size(), unread(entry)));
        if (count > 0)
            text.append(entry.text, entry.read, count);
    }
}

void KLOutputQueue::consume(std::size_t count)
{
    while (count > 0 && !empty()) {
        Entry& head = front();
        const std::uint64_t taken = std::min<std::uint64_t>(count, unread(head));
        if (head.isFile) {
            head.offset += taken;
            head.left -= taken;
        } else {
            head.read += static_cast<std::size_t>(taken);
        }
        size_ -= taken;
        count -= static_cast<std::size_t>(taken);
        if (unread(head) > 0)
            break;
        popFront();
    }
    dropFinishedHead();
}

klplatform::IoStatus KLOutputQueue::write(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent)
{
    const klplatform::IoStatus state = writeHead(socket, maximum, sent);
    // A connection with nothing left to send holds no buffer while it waits
    // (the entries' room went with the last of them).
    if (empty())
        std::string().swap(gathered_);
    return state;
}

klplatform::IoStatus KLOutputQueue::writeHead(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent)
{
    sent = 0;
    dropFinishedHead();
    if (empty())
        return klplatform::IoStatus::Done;
    if (!(front().isFile && front().left > smallFile)) {
        const Entry& head = front();
        const char* bytes = nullptr;
        std::size_t length = 0;
        if (!head.isFile && (entryCount() == 1 || (at(1).isFile && at(1).left > smallFile))) {
            // One buffer (an answer's head with a small file's bytes, say):
            // sent from where it is, without a copy.
            bytes = head.text.data() + head.read;
            length = static_cast<std::size_t>(std::min<std::uint64_t>(unread(head), maximum));
        } else {
            gathered_.clear();
            gather(gathered_, maximum, true);
            bytes = gathered_.data();
            length = gathered_.size();
        }
        if (length == 0)
            return klplatform::IoStatus::Done;
        // Is a large file range next after what was gathered? Then the
        // bytes gathered are its head: sent with the hint that more follows.
        bool fileNext = false;
        std::uint64_t ahead = 0;
        for (std::size_t i = 0; i < entryCount(); ++i) {
            const Entry& entry = at(i);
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
            return klplatform::IoStatus::Failed;
        if (count < length)
            return klplatform::IoStatus::WouldBlock;
        if (!fileNext)
            return klplatform::IoStatus::Done;
        dropFinishedHead();
    }
    Entry& file = front();
    const std::size_t want = static_cast<std::size_t>(std::min(file.left, fileSendLimit));
    std::size_t count = 0;
    const klplatform::IoStatus status = socket.sendFile(file.descriptor, file.offset, want, count);
    if (status == klplatform::IoStatus::EndOfInput) {
        // The file is shorter than when it was queued: what it held went.
        cutAt(0, 0);
        dropFinishedHead();
        return klplatform::IoStatus::Done;
    }
    if (status != klplatform::IoStatus::Done)
        return status;
    consume(count);
    sent += count;
    return count < want ? klplatform::IoStatus::WouldBlock : klplatform::IoStatus::Done;
}
