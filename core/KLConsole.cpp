// klconsole: see the header.
#include "core/KLConsole.h"

#include "core/KLConsoleQueue.h"
#include "platform/KLPlatformConsoleOutput.h"
#include "platform/KLPlatformTime.h"
#include "platform/KLPlatformWake.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace klconsole {

struct CaptureAccess {
    static std::string& text(Capture& capture, Stream stream)
    {
        return stream == Stream::Out ? capture.out_ : capture.err_;
    }
    static Capture*& previous(Capture& capture) { return capture.previous_; }
};

namespace {

using klplatform::StandardStream;

constexpr int pollMs = 50;

struct Console {
    // Held while text goes to a stream, the queue or a capture: guards the
    // streams (and the platform's descriptors for them), queue, capture,
    // every Capture's text, writerStarted, gaveUp and progress. Writing while
    // holding it is the point: a line leaves in one piece. The writes never
    // wait, so the lock is never held for long.
    std::mutex lock;
    Capture* capture = nullptr;
    KLConsoleQueue queue{queueBound};
    bool writerStarted = false;
    // Set when the end of the program let waiting lines go: nothing is
    // queued any more.
    bool gaveUp = false;
    // Bytes handed on by the writer thread so far; flush waits on it.
    std::uint64_t progress = 0;
    std::condition_variable progressed;
    // Tells the writer thread that text was queued; made with the thread.
    // Without it (no descriptor was left) the thread looks every pollMs.
    std::unique_ptr<KLPlatformWake> wake;
};

Console& console()
{
    // Never destroyed: objects destroyed at exit (the access log's batch)
    // still print their last lines through it, and its writer thread runs
    // until the process ends.
    static Console* const instance = new Console;
    return *instance;
}

StandardStream platformStream(int stream)
{
    return stream == KLConsoleQueue::Out ? StandardStream::Output : StandardStream::Error;
}

// Hands on what the ready streams take now, oldest text first. Under the lock.
void writeReady(Console& state, bool outReady, bool errReady)
{
    bool ready[2] = {outReady, errReady};
    for (int stream; (stream = state.queue.next(ready[0], ready[1])) >= 0;) {
        const auto which = static_cast<KLConsoleQueue::Stream>(stream);
        const std::string_view text = state.queue.front(which);
        const klplatform::StandardWrite done =
            klplatform::writeStandardNow(platformStream(stream), text.data(), text.size());
        if (done.failed) {
            // A closed or broken stream never takes it: let it go.
            state.queue.consumed(which, text.size());
        } else if (done.written == 0) {
            ready[stream] = false;
            continue;
        } else {
            state.queue.consumed(which, done.written);
        }
        state.progress += text.size();
    }
    state.progressed.notify_all();
}

void writerLoop(Console& state)
{
    for (;;) {
        bool wantOut;
        bool wantErr;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            wantOut = !state.queue.empty(KLConsoleQueue::Out);
            wantErr = !state.queue.empty(KLConsoleQueue::Err);
        }
        bool outReady = false;
        bool errReady = false;
        KLPlatformWake* wake = state.wake.get();
        klplatform::waitStandardWritable(wantOut, wantErr, wake ? wake->descriptor() : -1, wake ? -1 : pollMs, outReady,
                                         errReady);
        // Drained before the queue is looked at: text queued from here on
        // signals again.
        if (wake)
            wake->drain();
        std::lock_guard<std::mutex> guard(state.lock);
        writeReady(state, outReady, errReady);
    }
}

void finishAtExit()
{
    finish();
}

// Under the lock: the writer thread exists once text waits.
void startWriter(Console& state)
{
    if (state.writerStarted) {
        if (state.wake)
            state.wake->signal();
        return;
    }
    try {
        state.wake = std::make_unique<KLPlatformWake>();
    } catch (const std::exception&) {
        // No descriptor left: the thread looks at the queue by itself.
    }
    try {
        std::thread([&state] { writerLoop(state); }).detach();
    } catch (const std::exception&) {
        // Tried again with the next line that has to wait.
        return;
    }
    state.writerStarted = true;
    // Output still waiting when the program returns from main or calls exit
    // gets the same bounded chance as at the end of serving.
    std::atexit(finishAtExit);
}

void writeText(Stream stream, std::string_view lines, bool droppable)
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.capture != nullptr) {
        CaptureAccess::text(*state.capture, stream).append(lines);
        return;
    }
    const auto which = stream == Stream::Out ? KLConsoleQueue::Out : KLConsoleQueue::Err;
    bool whole = true;
    if (state.queue.empty(which)) {
        // The usual case: the stream takes it at once, in the caller.
        const klplatform::StandardWrite done =
            klplatform::writeStandardNow(platformStream(which), lines.data(), lines.size());
        if (done.failed)
            return;
        whole = done.written == 0;
        lines.remove_prefix(done.written);
        if (lines.empty()) {
            // Standard output takes text again after access-log lines were
            // dropped while nothing of its own waited (error text filled the
            // queue): the line that says so goes out next.
            if (which == KLConsoleQueue::Out && state.queue.droppedLines() != 0 && !state.gaveUp) {
                state.queue.noteDropped();
                startWriter(state);
            }
            return;
        }
    }
    if (state.gaveUp)
        return;
    // The rest of a line already begun is kept, so no line is cut.
    state.queue.add(which, lines, droppable && whole);
    if (!state.queue.empty())
        startWriter(state);
}

void writeLine(Stream stream, std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    writeText(stream, text, false);
}

std::int64_t nanosecondsOf(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

std::size_t flushLocked(Console& state, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit)
{
    // Timed on the platform clock, as every timer of the program. A wait
    // cannot be handed that clock, so it waits in rounds of pollMs at most
    // and reads the clock again after each.
    const std::int64_t start = klplatform::steadyNanoseconds();
    const std::int64_t deadline = start + nanosecondsOf(limit);
    std::int64_t stalledAt = start + nanosecondsOf(stallLimit);
    std::uint64_t seen = state.progress;
    while (!state.queue.empty() && state.writerStarted) {
        const std::int64_t left = std::min(deadline, stalledAt) - klplatform::steadyNanoseconds();
        state.progressed.wait_for(lock, std::chrono::nanoseconds(std::clamp<std::int64_t>(
                                            left, 0, nanosecondsOf(std::chrono::milliseconds(pollMs)))));
        const std::int64_t now = klplatform::steadyNanoseconds();
        if (state.progress != seen) {
            seen = state.progress;
            stalledAt = now + nanosecondsOf(stallLimit);
        }
        if (now >= deadline || now >= stalledAt)
            break;
    }
    return state.queue.lines();
}

} // namespace

void write(Stream stream, std::string_view lines)
{
    writeText(stream, lines, false);
}

void writeDroppable(Stream stream, std::string_view lines)
{
    writeText(stream, lines, true);
}

void out(std::string_view line)
{
    writeLine(Stream::Out, line);
}

void err(std::string_view line)
{
    writeLine(Stream::Err, line);
}

std::size_t flush(std::chrono::milliseconds limit)
{
    Console& state = console();
    std::unique_lock<std::mutex> lock(state.lock);
    return flushLocked(state, lock, limit);
}

void finish()
{
    Console& state = console();
    std::unique_lock<std::mutex> lock(state.lock);
    if (state.gaveUp)
        return;
    state.queue.noteDropped();
    if (!state.queue.empty())
        startWriter(state);
    if (flushLocked(state, lock, finishLimit) == 0)
        return;
    state.gaveUp = true;
    const std::size_t lost = state.queue.clear();
    const std::string notice = std::to_string(lost) + " lines of output could not be written\n";
    klplatform::writeStandardNow(StandardStream::Error, notice.data(), notice.size());
}

Capture::Capture()
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    previous_ = state.capture;
    state.capture = this;
}

Capture::~Capture()
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    // Captures end in the reverse order of their start; one that ends out of
    // turn is unlinked wherever it is.
    for (Capture** link = &state.capture; *link != nullptr; link = &CaptureAccess::previous(**link)) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

std::string Capture::out() const
{
    std::lock_guard<std::mutex> guard(console().lock);
    return out_;
}

std::string Capture::err() const
{
    std::lock_guard<std::mutex> guard(console().lock);
    return err_;
}

} // namespace klconsole
