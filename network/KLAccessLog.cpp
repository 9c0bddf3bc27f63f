// The access-log line: see the header.
#include "network/KLAccessLog.h"

#include "core/KLConsole.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

const std::string& orDefault(const std::string& text, const std::string& fallback)
{
    return text.empty() ? fallback : text;
}

} // namespace

std::string escapeLogField(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string accessLogHead(const KLAccessLogEntry& entry)
{
    static const std::string none = "none";
    std::string line;
    line += orDefault(entry.remoteAddress, none);
    line += " - ";
    line += orDefault(entry.scheme, none);
    line += " - [";
    line += entry.requestTime;
    line += "] \"";
    line += escapeLogField(entry.requestLine);
    line += "\" --> ";
    line += std::to_string(entry.status);
    line += ' ';
    return line;
}

std::string accessLogTail(const KLAccessLogEntry& entry)
{
    static const std::string dash = "-";
    std::string line = std::to_string(entry.bytes);
    line += " \"";
    line += escapeLogField(orDefault(entry.referer, dash));
    line += "\" \"";
    line += escapeLogField(orDefault(entry.userAgent, dash));
    line += '"';
    return line;
}

std::string accessLogLine(const KLAccessLogEntry& entry)
{
    return accessLogHead(entry) + accessLogTail(entry);
}

namespace {

// Collects log lines and writes them in batches on a thread of its own. One
// instance lives for the whole program; its destructor writes what is left.
class KLLogLineBatch {
public:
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
        bool first;
        bool full;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!writer_.joinable() && !stopping_)
                writer_ = std::thread([this] { writeLoop(); });
            first = pending_.empty();
            pending_.append(line);
            pending_ += '\n';
            full = pending_.size() >= batchLimit;
        }
        if (full)
            writeOut();
        else if (first)
            queued_.notify_all();
    }

    // Writes what is queued; lines queued by one thread keep their order,
    // and batches are written one after the other.
    void writeOut()
    {
        std::lock_guard<std::mutex> writing(writeLock_);
        std::string batch;
        {
            std::lock_guard<std::mutex> lock(lock_);
            batch.swap(pending_);
        }
        if (batch.empty())
            return;
        // Access-log lines may be dropped when standard output is not read:
        // serving never waits for the console.
        klconsole::writeDroppable(klconsole::Stream::Out, batch);
    }

private:
    // A batch this large is written by the thread that filled it.
    static constexpr std::size_t batchLimit = 64 * 1024;
    // How long the first line of a batch waits for company.
    static constexpr auto batchDelay = std::chrono::milliseconds(50);

    void writeLoop()
    {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stopping_) {
            queued_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                break;
            queued_.wait_for(lock, batchDelay, [this] { return stopping_; });
            lock.unlock();
            writeOut();
            lock.lock();
        }
    }

    // Held while a batch is written: batches go out whole and in order.
    std::mutex writeLock_;
    // Guards pending_, stopping_ and the start of writer_.
    std::mutex lock_;
    std::condition_variable queued_;
    std::string pending_;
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
