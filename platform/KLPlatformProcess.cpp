// KLPlatformProcess: the POSIX child runner under the CGI and PHP runner.
// One run owns its pipes, its pid and (where the kernel offers it) a pidfd;
// runs in different threads share nothing. Children start side by side: every
// pipe end is close-on-exec and the child closes all but its standard
// descriptors, so a spawn in one thread never hands a child the pipes of
// another run.
#include "platform/KLPlatformProcess.h"

#include "platform/KLPlatformErrorText.h"
#include "platform/KLPlatformSpawnSignals.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace klplatform {
namespace {

constexpr std::size_t readChunk = 65536;
constexpr std::size_t writeChunk = 65536;
// Without a pidfd the child's end is noticed by polling at this pace.
constexpr int exitPollMs = 10;

// A descriptor closed exactly once: after close() it is -1, so a second
// close can never hit a descriptor another thread has opened meanwhile.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Moves a close-on-exec descriptor to 3 or above, so the child's dup2 onto
// 0, 1 and 2 never meets one of its own pipe ends (the server may run with
// a standard descriptor closed).
bool keepAboveStandard(Fd& fd)
{
    if (fd.get() > 2)
        return true;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return false;
    fd.reset(moved);
    return true;
}

bool makePipe(Fd& readEnd, Fd& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return keepAboveStandard(readEnd) && keepAboveStandard(writeEnd);
}

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady_)
            ::posix_spawn_file_actions_destroy(&actions_);
        if (attributesReady_)
            ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or an error number. errorWrite -1: the child's standard
    // error is /dev/null.
    int prepare(int stdinRead, int outputWrite, int errorWrite)
    {
        if (!actionsReady_ || !attributesReady_)
            return ENOMEM;
        int rc = 0;
        auto step = [&rc](int result) {
            if (rc == 0)
                rc = result;
        };
        step(::posix_spawn_file_actions_adddup2(&actions_, stdinRead, 0));
        step(::posix_spawn_file_actions_adddup2(&actions_, outputWrite, 1));
        step(errorWrite >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, errorWrite, 2)
                             : ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0));
        // The child inherits nothing else: no listening socket, no client
        // connection, no pipe of another run.
        step(::posix_spawn_file_actions_addclosefrom_np(&actions_, 3));

        step(klplatform::setChildSignals(attributes_));
        // A group of its own, so a kill reaches what the child started too.
        step(::posix_spawnattr_setpgroup(&attributes_, 0));
        step(::posix_spawnattr_setflags(&attributes_, klplatform::spawnSignalFlags | POSIX_SPAWN_SETPGROUP));
        return rc;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

// The child of one run: its pid, its pidfd when the kernel has them, and
// whether it has been reaped.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid)
    {
        // Through syscall(): the C library's declaration is not usable from
        // C++ on every system; a kernel without pidfds gives ENOSYS.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0)
            pidfd_.reset(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { reap(); }

    int pidfd() const { return pidfd_.get(); }
    bool reaped() const { return reaped_; }
    int waitStatus() const { return status_; }

    // Reaps the child if it has ended; true once it is reaped.
    bool tryReap()
    {
        if (reaped_)
            return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_ || (r < 0 && errno == ECHILD))
            finish(status);
        return reaped_;
    }

    // Kills the child's process group (and the child itself, should it have
    // left the group) and reaps it.
    void kill()
    {
        if (reaped_)
            return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap();
    }

    void reap()
    {
        if (reaped_)
            return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        finish(status);
    }

private:
    void finish(int status)
    {
        reaped_ = true;
        status_ = status;
        pidfd_.close();
    }

    pid_t pid_;
    Fd pidfd_;
    bool reaped_ = false;
    int status_ = 0;
};

// The parent's side of one run after the spawn: feeds the input, collects
// the output and the standard error and watches the child, all in one poll
// loop.
class RunLoop {
public:
    RunLoop(const ChildRunRequest& request, Child& child, Fd& stdinWrite, Fd& outputRead, Fd& errorRead)
        : request_(request), child_(child), stdinWrite_(stdinWrite), outputRead_(outputRead), errorRead_(errorRead)
    {}

    ChildOutcome run(std::uint64_t& inputWritten)
    {
        // On the platform clock, like every timer, so that tests can move it.
        const std::int64_t deadline =
            request_.timeLimit.count() > 0
                ? steadyNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(request_.timeLimit).count()
                : std::numeric_limits<std::int64_t>::max();
        if (request_.input.empty())
            stdinWrite_.close();
        while (!outcome_) {
            if (child_.tryReap()) {
                // The child has ended: take what it left in the pipes and
                // stop, even when a process it started still holds them.
                readOutput();
                readError();
                if (!outcome_)
                    outcome_ = ChildOutcome::Finished;
                break;
            }
            if (stopSeen_) {
                child_.kill();
                outcome_ = ChildOutcome::Stopped;
                break;
            }
            const std::int64_t now = steadyNanoseconds();
            if (now >= deadline) {
                child_.kill();
                outcome_ = ChildOutcome::TimedOut;
                break;
            }
            pollOnce(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(deadline - now)));
        }
        inputWritten = written_;
        return *outcome_;
    }

private:
    void pollOnce(std::chrono::milliseconds left)
    {
        pollfd fds[5];
        int count = 0;
        int inputIndex = -1, outputIndex = -1, errorIndex = -1;
        if (stdinWrite_.open()) {
            inputIndex = count;
            fds[count++] = {stdinWrite_.get(), POLLOUT, 0};
        }
        if (outputRead_.open()) {
            outputIndex = count;
            fds[count++] = {outputRead_.get(), POLLIN, 0};
        }
        if (errorRead_.open()) {
            errorIndex = count;
            fds[count++] = {errorRead_.get(), POLLIN, 0};
        }
        int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
        if (child_.pidfd() >= 0) {
            fds[count++] = {child_.pidfd(), POLLIN, 0};
        } else {
            timeout = std::min(timeout, exitPollMs);
        }
        int stopIndex = -1;
        if (request_.stopInput >= 0) {
            stopIndex = count;
            fds[count++] = {request_.stopInput, POLLIN, 0};
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready <= 0)
            return; // timeout or EINTR: the loop looks again
        // A stop is acted on by the loop, after it has looked whether the
        // child ended by itself.
        if (stopIndex >= 0 && fds[stopIndex].revents != 0)
            stopSeen_ = true;
        if (inputIndex >= 0 && fds[inputIndex].revents != 0)
            writeInput();
        if (outputIndex >= 0 && fds[outputIndex].revents != 0)
            readOutput();
        if (errorIndex >= 0 && fds[errorIndex].revents != 0)
            readError();
    }

    void writeInput()
    {
        while (stdinWrite_.open()) {
            std::string_view rest = request_.input.substr(written_);
            if (rest.empty()) {
                // End of input for a child that reads until then.
                stdinWrite_.close();
                return;
            }
            ssize_t n = ::write(stdinWrite_.get(), rest.data(), std::min(rest.size(), writeChunk));
            if (n > 0) {
                written_ += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // EPIPE and the like: the child does not read; stop feeding it.
            stdinWrite_.close();
            return;
        }
    }

    void readOutput()
    {
        readPipe(outputRead_, [this](const char* data, std::size_t size) { deliver(data, size); });
    }

    void readError()
    {
        readPipe(errorRead_, [this](const char* data, std::size_t size) { request_.onError(data, size); });
    }

    // Reads what is there now; closes the pipe at its end.
    template <typename Sink>
    void readPipe(Fd& pipe, Sink sink)
    {
        char buffer[readChunk];
        while (pipe.open() && !outcome_) {
            ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
            if (n > 0) {
                sink(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            pipe.close(); // end of file or a read error
        }
    }

    void deliver(const char* data, std::size_t size)
    {
        if (request_.outputLimit > 0 && received_ + size > request_.outputLimit) {
            child_.kill();
            outcome_ = ChildOutcome::OutputTooLarge;
            return;
        }
        received_ += size;
        if (request_.onOutput && !request_.onOutput(data, size)) {
            child_.kill();
            outcome_ = ChildOutcome::OutputTooLarge;
        }
    }

    const ChildRunRequest& request_;
    Child& child_;
    Fd& stdinWrite_;
    Fd& outputRead_;
    Fd& errorRead_;
    std::uint64_t written_ = 0;
    std::uint64_t received_ = 0;
    std::optional<ChildOutcome> outcome_;
    bool stopSeen_ = false;
};

} // namespace

std::vector<std::string> environmentEntries()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::string findInPath(std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return {};
    const char* path = ::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t end = dirs.find(':');
        std::string_view dir = dirs.substr(0, end);
        // Empty and relative entries would search the working directory,
        // which is the served folder.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        if (end == std::string_view::npos)
            break;
        dirs.remove_prefix(end + 1);
    }
    return {};
}

ChildRunResult runChild(const ChildRunRequest& request)
{
    ChildRunResult result;
    // Every reason names the program it kept from starting.
    auto fail = [&result, &request](ChildPipeFailure pipe, const char* step, int error) {
        result.pipeFailure = pipe;
        result.problem = request.program + ": " + step + ": " + errorText(error);
        return result;
    };
    Fd outputRead, outputWrite, stdinRead, stdinWrite, errorRead, errorWrite;
    if (!makePipe(outputRead, outputWrite))
        return fail(ChildPipeFailure::Output, "no pipe for its output", errno);
    if (request.inputFile >= 0) {
        // The child shares the file's position: it reads from the start.
        if (::lseek(request.inputFile, 0, SEEK_SET) != 0)
            return fail(ChildPipeFailure::None, "its input file", errno);
    } else if (!makePipe(stdinRead, stdinWrite)) {
        return fail(ChildPipeFailure::Input, "no pipe for its input", errno);
    }
    if (request.onError && !makePipe(errorRead, errorWrite))
        return fail(ChildPipeFailure::Error, "no pipe for its standard error", errno);

    std::string program = request.program;
    if (program.find('/') == std::string::npos) {
        program = findInPath(request.program);
        if (program.empty()) {
            result.problem = request.program + ": not found in PATH";
            return result;
        }
    }

    // Everything the child needs is built here, before the spawn.
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<std::string> environment = request.environment;
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    int rc = setup.prepare(request.inputFile >= 0 ? request.inputFile : stdinRead.get(), outputWrite.get(),
                           errorWrite.get());
    pid_t pid = -1;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
    if (rc != 0) {
        result.problem = program + ": " + errorText(rc);
        return result;
    }

    // The child's ends belong to the child now; holding them would keep the
    // output pipe from ever reaching end of file.
    stdinRead.close();
    outputWrite.close();
    errorWrite.close();
    if (stdinWrite.open())
        setNonBlocking(stdinWrite.get());
    setNonBlocking(outputRead.get());
    if (errorRead.open())
        setNonBlocking(errorRead.get());

    Child child(pid);
    RunLoop loop(request, child, stdinWrite, outputRead, errorRead);
    result.outcome = loop.run(result.inputWritten);
    child.reap();
    result.waitStatus = child.waitStatus();
    return result;
}

void returnLargeBlocksAtOnce()
{
    // A fixed threshold: left to itself, the allocator raises it after each
    // large free, and the next large blocks stay in its pools.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

} // namespace klplatform
