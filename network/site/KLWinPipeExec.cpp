// KLWinPipeExec: the CGI runner over the platform's child runner.
#include "network/site/KLWinPipeExec.h"

#include "core/KLConsole.h"
#include "core/KLPeerLines.h"
#include "core/KLStringBuf.h"
#include "network/site/KLOpenFileCache.h"
#include "platform/KLPlatformProcess.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The meta-variables of CGI/1.1 and those of PHP's CGI mode. An inherited
// variable of one of these names, or any inherited HTTP_ variable, would
// reach the child as if the request had sent it.
constexpr std::array<std::string_view, 23> cgiNames{
    "AUTH_TYPE",    "CONTENT_LENGTH",  "CONTENT_TYPE", "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "HTTPS",
    "PATH_INFO",    "PATH_TRANSLATED", "QUERY_STRING", "REDIRECT_STATUS", "REMOTE_ADDR",       "REMOTE_HOST",
    "REMOTE_IDENT", "REMOTE_PORT",     "REMOTE_USER",  "REQUEST_METHOD",  "REQUEST_URI",       "SCRIPT_FILENAME",
    "SCRIPT_NAME",  "SERVER_NAME",     "SERVER_PORT",  "SERVER_PROTOCOL", "SERVER_SOFTWARE"};

bool isCgiName(std::string_view name, const KLCgiEnvironment& variables)
{
    if (name.starts_with("HTTP_"))
        return true;
    if (std::find(cgiNames.begin(), cgiNames.end(), name) != cgiNames.end())
        return true;
    return variables.find(std::string(name)) != variables.end();
}

} // namespace

void KLScriptErrorLines::add(const char* data, std::size_t size)
{
    std::string lines;
    for (std::size_t i = 0; i < size; ++i) {
        pending_ += data[i];
        if (data[i] == '\n' || pending_.size() == longestLine) {
            if (pending_.back() != '\n')
                pending_ += '\n';
            lines += pending_;
            pending_.clear();
        }
    }
    pass(lines);
}

void KLScriptErrorLines::finish()
{
    if (pending_.empty())
        return;
    pending_ += '\n';
    pass(pending_);
    pending_.clear();
}

void KLScriptErrorLines::pass(std::string_view lines)
{
    if (!lines.empty())
        klconsole::writeDroppable(klconsole::Stream::Err, lines);
}

std::vector<std::string> KLWinPipeExec::childEnvironment(const std::vector<std::string>& serverEntries,
                                                         const KLCgiEnvironment& variables)
{
    std::vector<std::string> entries;
    entries.reserve(serverEntries.size() + variables.size());
    for (const std::string& entry : serverEntries) {
        std::string_view name(entry);
        name = name.substr(0, name.find('='));
        if (!isCgiName(name, variables))
            entries.push_back(entry);
    }
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    return entries;
}

bool KLWinPipeExec::run(const std::string& commandLine, KLCgiEnvironment environment, KLStringBuf& input,
                        KLStringBuf& output)
{
    run(commandLine, environment, input, output, Limits{});
    return true;
}

namespace {

// The spill's file could not take more of the output: the answer will be
// 503, and the console says why (limited like every line a client causes).
void spillFailed(KLWinPipeExec::Spill& spill, const std::string& problem)
{
    spill.failed = true;
    printPeerLine(KLPeerLine::AnswerNotSpooled, "script answer not kept in a file: " + problem);
}

// Takes the disk for count more bytes of the spill's file from its budget,
// a mebibyte or more at a time so that the count is not touched for every
// piece; false (and the spill failed) past the budget.
bool takeDisk(KLWinPipeExec::Spill& spill, std::uint64_t count)
{
    if (spill.disk == nullptr || spill.length + count <= spill.diskHeld.bytes())
        return true;
    const std::uint64_t step =
        std::max<std::uint64_t>(spill.length + count - spill.diskHeld.bytes(), KLHttpLimits::scriptOutputInMemory);
    if (spill.diskHeld.bytes() == 0 ? (spill.diskHeld = spill.disk->tryReserve(step)).bytes() > 0
                                    : spill.diskHeld.tryGrow(step))
        return true;
    spillFailed(spill, "bodies and script answers in files hold " + std::to_string(spill.disk->used()) + " of their " +
                           std::to_string(spill.disk->total()) + " bytes");
    return false;
}

// Takes the memory for count more bytes of output from the spill's memory
// budget, a header block or more at a time; false when the budget has no
// room left (the output then goes to the spill's file). The first share is
// taken even past the budget: the child's header block is always read from
// memory.
bool takeMemory(KLWinPipeExec::Spill& spill, std::uint64_t held, std::uint64_t count)
{
    if (spill.memory == nullptr || held + count <= spill.memoryHeld.bytes())
        return true;
    const std::uint64_t step =
        std::max<std::uint64_t>(held + count - spill.memoryHeld.bytes(), KLHttpLimits::headerBlock);
    if (spill.memoryHeld.bytes() == 0) {
        spill.memoryHeld = spill.memory->reserve(step);
        return true;
    }
    return spill.memoryHeld.tryGrow(step);
}

// Takes one piece of a child's output: into memory up to the limit (and
// while the memory budget has room), then
// (with a spill) into the spill's file, keeping only the head in memory.
// False once the spill failed: no whole answer can come of the run any
// more, so the child need not go on (it would hold its runner to write
// what is thrown away).
bool keepOutput(KLStringBuf& output, const char* data, std::size_t size, std::uint64_t memoryBytes,
                KLWinPipeExec::Spill* spill)
{
    const bool spilling = spill != nullptr && memoryBytes > 0 &&
                          (spill->file.isOpen() || spill->failed || output.unreadSize() + size > memoryBytes ||
                           !takeMemory(*spill, output.unreadSize(), size));
    if (!spilling) {
        output.sputn(data, static_cast<std::streamsize>(size));
        return true;
    }
    if (spill->failed)
        return false;
    std::string problem;
    if (!spill->file.isOpen()) {
        // The header block is kept whole in memory.
        if (output.unreadSize() < KLHttpLimits::headerBlock) {
            const std::size_t top = std::min<std::size_t>(size, KLHttpLimits::headerBlock - output.unreadSize());
            output.sputn(data, static_cast<std::streamsize>(top));
            data += top;
            size -= top;
        }
        const std::uint64_t unread = output.unreadSize();
        const std::uint64_t head = std::min<std::uint64_t>(unread, KLHttpLimits::headerBlock);
        if (!takeDisk(*spill, unread - head))
            return false;
        spill->file = klplatform::openAnonymousFile(&problem);
        if (!spill->file.isOpen() ||
            !klplatform::appendToFile(spill->file.get(), output.readPointer() + head, unread - head, &problem)) {
            spillFailed(*spill, problem);
            return false;
        }
        spill->length = unread - head;
        const std::string kept(output.readPointer(), head);
        output.reset();
        output.write(kept);
        // Only the head stays in memory: the rest of the share goes back.
        spill->memoryHeld = KLBodyReservation{};
        if (spill->memory != nullptr)
            spill->memoryHeld = spill->memory->reserve(head);
    }
    if (!takeDisk(*spill, size))
        return false;
    if (!klplatform::appendToFile(spill->file.get(), data, size, &problem)) {
        spillFailed(*spill, problem);
        return false;
    }
    spill->length += size;
    return true;
}

} // namespace

klplatform::ChildOutcome KLWinPipeExec::run(const std::string& commandLine, const KLCgiEnvironment& environment,
                                            KLStringBuf& input, KLStringBuf& output, const Limits& limits,
                                            int stopInput, int inputFile, Spill* spill)
{
    klplatform::ChildRunRequest request;
    request.program = commandLine;
    request.environment = childEnvironment(klplatform::environmentEntries(), environment);
    request.inputFile = inputFile;
    if (inputFile < 0 && input.readPointer() != nullptr) {
        request.input = std::string_view(input.readPointer(), input.unreadSize());
    }
    request.timeLimit = limits.time;
    request.outputLimit = limits.outputBytes;
    request.stopInput = stopInput;
    request.onOutput = [&output, &limits, spill](const char* data, std::size_t size) {
        return keepOutput(output, data, size, limits.memoryBytes, spill);
    };
    KLScriptErrorLines errorLines;
    request.onError = [&errorLines](const char* data, std::size_t size) { errorLines.add(data, size); };

    klplatform::ChildRunResult result = klplatform::runChild(request);
    // Files kept open for the next request never cost a script its pipes.
    if (result.outcome == klplatform::ChildOutcome::NotStarted &&
        result.pipeFailure != klplatform::ChildPipeFailure::None && KLOpenFileCache::shared().closeDescriptors() > 0)
        result = klplatform::runChild(request);
    errorLines.finish();

    // What the child took is consumed from the input, as by the writes.
    if (result.inputWritten > 0) {
        input.pubseekoff(static_cast<std::streamoff>(result.inputWritten), std::ios_base::cur, std::ios_base::in);
    }
    // Every request for a program that did not start fails the same way: one
    // line a second at most, on standard error, with the reason.
    if (result.outcome == klplatform::ChildOutcome::NotStarted)
        printPeerLine(KLPeerLine::ChildNotStarted, "Error on CreateProcess: " + result.problem);
    return result.outcome;
}
