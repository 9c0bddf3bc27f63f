// The access-log line: see the header.
#include "network/KLAccessLog.h"

#include "core/KLConsole.h"
#include "core/KLTextUtilities.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string_view orDefault(std::string_view text, std::string_view fallback)
{
    return text.empty() ? fallback : text;
}

bool needsEscape(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"';
}

// Whether any of the eight bytes of the word needs escaping; which byte it
// was is found by the byte loop.
bool wordNeedsEscape(std::uint64_t word)
{
    return anyByteBelow(word, 0x20) || anyByteEquals(word, 0x7F) || anyByteEquals(word, '"');
}

// An escaped byte takes four ("\xNN").
constexpr std::size_t escapedRoom = 4;

// Puts the text with the bytes a peer could break the line with escaped
// (at most escapedRoom bytes each). Runs of plain bytes, usually the whole
// text, go in with one copy; they are found eight bytes at a time, since
// every answer's line has three peer-supplied fields.
void putEscaped(KLTextCursor& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!wordNeedsEscape(word)) {
                i += sizeof word;
                continue;
            }
        }
        // A word with a byte to escape, or the last few bytes: one by one,
        // to the end of the word.
        const std::size_t end = std::min(text.size(), i + sizeof(std::uint64_t));
        for (; i < end; ++i) {
            if (!needsEscape(text[i]))
                continue;
            const auto byte = static_cast<unsigned char>(text[i]);
            const char escaped[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0x0F]};
            out.put(text.substr(plain, i - plain));
            out.put(std::string_view(escaped, sizeof escaped));
            plain = i + 1;
        }
    }
    out.put(text.substr(plain));
}

// The fixed text of a line: the separators between its pieces and its two
// numbers at their longest.
constexpr std::size_t fixedLineRoom = std::string_view(" - ").size() + std::string_view(" - [").size() +
                                      std::string_view("] \"").size() + std::string_view(" ").size() +
                                      std::string_view("\" --> ").size() + std::string_view(" ").size() +
                                      std::string_view(" \"").size() + std::string_view("\" \"").size() +
                                      std::string_view("\"").size() + 2 * KLTextCursor::decimalRoom;

} // namespace

std::string escapeLogField(std::string_view text)
{
    std::string out;
    KLTextCursor cursor(out, escapedRoom * text.size());
    putEscaped(cursor, text);
    cursor.finish();
    return out;
}

std::string accessLogLine(const KLAccessLogEntry& entry)
{
    std::string line;
    appendAccessLogLine(line, entry);
    return line;
}

void appendAccessLogLine(std::string& line, const KLAccessLogEntry& entry)
{
    const std::string_view address = orDefault(entry.remoteAddress, "none");
    const std::string_view scheme = orDefault(entry.scheme, "none");
    const std::string_view target = entry.splitRequestLine ? entry.requestTarget : std::string_view();
    const std::string_view referer = orDefault(entry.referer, "-");
    const std::string_view userAgent = orDefault(entry.userAgent, "-");
    // Room for the whole line at once: a line is built for every answer.
    KLTextCursor cursor(line, address.size() + scheme.size() + entry.requestTime.size() + fixedLineRoom +
                                  escapedRoom *
                                      (entry.requestLine.size() + target.size() + referer.size() + userAgent.size()));
    cursor.put(address);
    cursor.put(" - ");
    cursor.put(scheme);
    cursor.put(" - [");
    cursor.put(entry.requestTime);
    cursor.put("] \"");
    putEscaped(cursor, entry.requestLine);
    if (entry.splitRequestLine) {
        cursor.put(' ');
        putEscaped(cursor, target);
    }
    cursor.put("\" --> ");
    cursor.putDecimal(entry.status);
    cursor.put(' ');
    cursor.putDecimal(entry.bytes);
    cursor.put(" \"");
    putEscaped(cursor, referer);
    cursor.put("\" \"");
    putEscaped(cursor, userAgent);
    cursor.put('"');
    cursor.finish();
}

namespace {

// Collects log lines and writes them in batches on a thread of its own. One
// instance lives for the whole program; its destructor writes what is left.
class KLLogLineBatch {
public:
    KLLogLineBatch()
    {
        // Both buffers keep their room from batch to batch: a busy server
        // appends its lines without growing a string again.
        pending_.reserve(batchLimit + batchSlack);
        writing_.reserve(batchLimit + batchSlack);
    }

    ~KLLogLineBatch()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        queued_.notify_all();
        if (writer_.joinable())
            writer_.join();
        writeOut();
    }

    void add(std::string_view line)
    {
        bool wake;
        bool behind;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!writer_.joinable() && !stopping_)
                writer_ = std::thread([this] { writeLoop(); });
            const bool first = pending_.empty();
            pending_.append(line);
            pending_ += '\n';
            const bool full = pending_.size() >= batchLimit;
            // The writer is told once that a batch began and once that it
            // filled; the lines between cost the caller only the append.
            wake = first || (full && !fullSignalled_);
            fullSignalled_ = fullSignalled_ || full;
            behind = pending_.size() >= behindLimit;
        }
        // A writer far behind (standard output slow to take batches) is
        // helped by the callers, which bounds what waits in memory.
        if (behind)
            writeOut();
        else if (wake)
            queued_.notify_all();
    }

    // Writes what is queued; lines queued by one thread keep their order,
    // and batches are written one after the other.
    void writeOut()
    {
        std::lock_guard<std::mutex> writing(writeLock_);
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The batch written last left its room in writing_: the lines
            // that come next are appended there.
            writing_.swap(pending_);
            fullSignalled_ = false;
        }
        if (writing_.empty())
            return;
        // Access-log lines may be dropped when standard output is not read:
        // serving never waits for the console.
        klconsole::writeDroppable(klconsole::Stream::Out, writing_);
        writing_.clear();
        if (writing_.capacity() > batchLimit + batchSlack)
            writing_.shrink_to_fit();
        writing_.reserve(batchLimit + batchSlack);
    }

private:
    // A batch this large is written at once, without waiting for company.
    static constexpr std::size_t batchLimit = 64 * 1024;
    // Room past the limit for the line that crosses it.
    static constexpr std::size_t batchSlack = 4 * 1024;
    // Queued lines this large mean the writer cannot keep up: whoever adds
    // a line writes.
    static constexpr std::size_t behindLimit = 4 * batchLimit;
    // How long the first line of a batch waits for company.
    static constexpr auto batchDelay = std::chrono::milliseconds(50);

    bool batchFull() const { return pending_.size() >= batchLimit; }

    void writeLoop()
    {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stopping_) {
            queued_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                break;
            queued_.wait_for(lock, batchDelay, [this] { return stopping_ || batchFull(); });
            lock.unlock();
            writeOut();
            lock.lock();
        }
    }

    // Held while a batch is written: batches go out whole and in order.
    std::mutex writeLock_;
    // The batch being written; guarded by writeLock_.
    std::string writing_;
    // Guards pending_, fullSignalled_, stopping_ and the start of writer_.
    std::mutex lock_;
    std::condition_variable queued_;
    std::string pending_;
    // Whether the writer was woken for the batch in pending_ being full.
    bool fullSignalled_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

KLLogLineBatch& logLineBatch()
{
    // Made on first use; the console, never destroyed, outlives it.
    static KLLogLineBatch batch;
    return batch;
}

} // namespace

void printLogLine(std::string_view line)
{
    logLineBatch().add(line);
}

void flushLogLines()
{
    logLineBatch().writeOut();
    klconsole::flush();
}

void finishLogLines()
{
    logLineBatch().writeOut();
    klconsole::finish();
}
