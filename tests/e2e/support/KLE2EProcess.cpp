// Helpers of the end-to-end tests: fork/exec, pipes and loopback probes.
#include "KLE2EProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kle2e {

namespace {
// Reads the whole file as raw bytes; a file that is missing or cannot be opened yields an empty
// string, because the stream then hands nothing on.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of its own for each program started, also when several run in one
// folder.
fs::path listeningFileIn(const fs::path& dir)
{
    // The counter is shared by every Server of the test process and only grows, so the first
    // program gets ".listening1" and the second ".listening2", whatever folder each runs in; being
    // atomic, it stays distinct also when servers are made from several threads.
    static std::atomic<int> started{0};
    return dir / (".listening" + std::to_string(++started));
}
} // namespace

// The tag is joined to a fixed prefix to name the scratch folder, so the tag "tls" gives
// "kl_e2e_tls".
Site::Site(const std::string& tag) : folder_("kl_e2e_" + tag)
{}

void Site::write(const std::string& relative, const std::string& content, bool executable) const
{
    // folder_.write gives back the full path of the file it wrote, which the permission change
    // below needs.
    const fs::path path = folder_.write(relative, content);
    // An executable file gets read, write and execute for the owner and read and execute for the
    // group, with nothing for others; this replaces whatever mode the file had.
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void Site::writeConfig(int httpPort, int httpsPort) const
{
    // writeConfig(8080, 8443) gives kerbolanserver port="8080" and kerbolanserverssl port='8443';
    // both quote styles are valid XML.
    write("kerbolan.xml", "<kerbolan>\n  <kerbolanserver port=\"" + std::to_string(httpPort) +
                              "\"/>\n  <kerbolanserverssl port='" + std::to_string(httpsPort) + "'/>\n</kerbolan>\n");
}

void Site::makeCertificates() const
{
    run("cd '" + dir().string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout privkey.pem -out cacert.pem -days 2 "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1");
}

std::size_t Site::filesStartingWith(const std::string& prefix) const
{
    std::size_t count = 0;
    // Only the folder's own entries are counted, not those of its subfolders, and a folder whose
    // name matches counts as well.
    for (const auto& entry : fs::directory_iterator(dir()))
        count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    return count;
}

bool portAccepts(int port)
{
    // SOCK_CLOEXEC keeps the probe socket out of any program forked and executed while it is open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A blocking connect: on loopback a port without a listener is refused at once, so the answer
    // comes without a wait.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

CommandResult run(const std::string& commandLine)
{
    CommandResult result;
    // popen runs the line through /bin/sh and catches only standard output; standard error goes
    // wherever the test's own goes. When popen fails, the result keeps exit code -1 and empty
    // output.
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    // Reads until end of file, that is, until every process holding the pipe's write end has
    // closed it.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // An end by a signal is reported as -1, the same value as a failed popen.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string program(const std::string& name)
{
    // KL_BINARY_DIR is a macro set at build time; program("kerbolan") gives that folder followed
    // by "/app/kerbolan".
    return std::string(KL_BINARY_DIR) + "/app/" + name;
}

// The output files sit in the site folder, so two servers started in one folder share .stdout and
// .stderr, while each gets a listening file of its own.
Server::Server(const std::string& programPath, const fs::path& dir, const std::vector<std::string>& arguments,
               bool inputFromDevNull)
    : outFile_(dir / ".stdout"), errFile_(dir / ".stderr"), listeningFile_(listeningFileIn(dir))
{
    Launch launch;
    launch.inputFromDevNull = inputFromDevNull;
    start(programPath, dir, arguments, launch);
}

Server::Server(const std::string& programPath, const fs::path& dir, const Launch& launch)
    : outFile_(dir / ".stdout"), errFile_(dir / ".stderr"), listeningFile_(listeningFileIn(dir))
{
    start(programPath, dir, {}, launch);
}

void Server::start(const std::string& programPath, const fs::path& dir, const std::vector<std::string>& arguments,
                   const Launch& launch)
{
    // Standard input is a pipe from the test unless it comes from /dev/null or from the pseudo
    // terminal.
    const bool pipeInput = !launch.inputFromDevNull && !launch.backgroundOfTerminal;
    int ends[2] = {-1, -1};
    // Each early return leaves pid_ and serverPid_ at -1: signal() then does nothing, waitExit()
    // gives nothing and port() waits out its limit and returns 0.
    if (pipeInput && ::pipe2(ends, O_CLOEXEC) != 0)
        return;
    std::string terminalName;
    if (launch.backgroundOfTerminal) {
        // O_NOCTTY keeps the master side from becoming the test's controlling terminal; the
        // slave's name is taken here, before the fork, for the child to open.
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            return;
        terminalName = ::ptsname(terminal_);
    }
    int report[2] = {-1, -1};
    // The report pipe carries the background job's process id from the shell-like child back to
    // the test; it is made for every launch, so the closing steps after the fork are the same.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return;
    int control[2] = {-1, -1};
    // The control pipe carries one-letter orders from foreground() to the shell-like child.
    if (launch.backgroundOfTerminal && ::pipe2(control, O_CLOEXEC) != 0)
        return;
    // argv[0] is the program's path, and the char pointers point into args, which must stay alive
    // until execve.
    std::vector<std::string> args{programPath};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = outFile_.string(), err = errFile_.string(), where = dir.string();

    // The environment, made before the fork: the test's own with the
    // launch's changes.
    std::vector<std::string> environment;
    // The environment is built in the parent, so the child has nothing to allocate between fork
    // and exec.
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    // The old listening file is removed so port() cannot read lines left by an earlier run.
    fs::remove(listeningFile_);
    std::vector<std::string> changes{"KERBOLAN_LISTENING_FILE=" + listeningFile_.string()};
    changes.insert(changes.end(), launch.environment.begin(), launch.environment.end());
    for (const std::string& change : changes) {
        // The name is everything before the first '=', or the whole change when it has none.
        const std::string name = change.substr(0, change.find('='));
        // Every inherited entry of that name is dropped first, so "HOME=/tmp" replaces HOME and
        // "HOME" alone removes it; changes apply in order, so one in launch.environment can
        // override KERBOLAN_LISTENING_FILE.
        std::erase_if(environment,
                      [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    }
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // In the child: the standard descriptors as asked, then the program.
    auto execProgram = [&](int in) {
        // Without outputTo, the site's .stdout is truncated or created; with it, an existing path
        // is opened for writing without O_CREAT, so a missing path ends the child, and a FIFO
        // blocks the open until it has a reader.
        int o = launch.outputTo.empty() ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                        : ::open(launch.outputTo.c_str(), O_WRONLY | O_CLOEXEC);
        int e = launch.errorsTo.empty() ? ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                        : ::open(launch.errorsTo.c_str(), O_WRONLY | O_CLOEXEC);
        // Exit code 127 marks a child that could not open its descriptors, enter the site folder
        // or exec the program; the test sees it through waitExit.
        if (in < 0 || o < 0 || e < 0 || ::chdir(where.c_str()) != 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The closing comes after the dup2 calls, so closed {1} starts the program without
        // standard output.
        for (int fd : launch.closed)
            ::close(fd);
        // The program keeps only the lowest-numbered processor it may run on: an affinity of {2,
        // 3} becomes {2}.
        if (launch.oneProcessor) {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            if (::sched_getaffinity(0, sizeof mask, &mask) != 0)
                ::_exit(127);
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask))
                ++first;
            CPU_ZERO(&mask);
            CPU_SET(first, &mask);
            if (::sched_setaffinity(0, sizeof mask, &mask) != 0)
                ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    };

    pid_ = ::fork();
    if (pid_ == 0) {
        // Without a terminal the child becomes the program at once; execProgram never returns.
        if (!launch.backgroundOfTerminal) {
            execProgram(pipeInput ? ends[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        // A new session whose controlling terminal is the pseudo terminal;
        // this process stands for the shell and keeps the terminal's
        // foreground, the program runs in a process group of its own.
        ::setsid();
        // setsid comes first, and the open has no O_NOCTTY, so this open makes the pseudo terminal
        // the new session's controlling terminal.
        const int terminal = ::open(terminalName.c_str(), O_RDWR | O_CLOEXEC);
        const pid_t job = ::fork();
        // Both the job and its parent set the job's process group, so the group exists whichever
        // of them runs first; the parent keeps the terminal's foreground, which makes the job a
        // background one.
        if (job == 0) {
            ::setpgid(0, 0);
            execProgram(terminal);
        }
        ::setpgid(job, job);
        // The test gets the job's id, so its signals and /proc queries reach the program rather
        // than this shell-like process.
        [[maybe_unused]] ssize_t written = ::write(report[1], &job, sizeof job);
        // Until the job ends: "f" from the test makes it the foreground job.
        pollfd order{control[0], POLLIN, 0};
        int status = 0;
        // Checks every 20 ms without blocking whether the job has ended, waiting in between for an
        // order; the child then exits with the job's code, or 128 plus the signal number, so a job
        // killed by SIGKILL gives 137.
        while (::waitpid(job, &status, WNOHANG) != job) {
            if (::poll(&order, 1, 20) > 0) {
                char what = 0;
                // A control pipe closed by the test, or a failed read, sets fd to -1; poll passes
                // over it, and the loop then only waits for the job.
                if (::read(order.fd, &what, 1) != 1)
                    order.fd = -1;
                else if (what == 'f')
                    ::tcsetpgrp(terminal, job);
            }
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(report[1]);
    // serverPid_ is the program itself: the forked child, or for a background job the id read from
    // the report pipe.
    serverPid_ = pid_;
    if (launch.backgroundOfTerminal) {
        pid_t job = -1;
        // The parent's write end is already closed, so if the child dies before writing, the read
        // ends short and serverPid_ stays the shell-like child.
        if (::read(report[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job))
            serverPid_ = job;
    }
    ::close(report[0]);
    // Only the test's own ends of the control and input pipes are kept; closing the child's ends
    // here lets the child see end of file once the test closes its ends.
    if (launch.backgroundOfTerminal) {
        ::close(control[0]);
        jobControl_ = control[1];
    }
    if (pipeInput) {
        ::close(ends[0]);
        input_ = ends[1];
    }
}

Server::~Server()
{
    // Input is closed first, so a program that ends on end of input can do so.
    closeInput();
    // A background job is killed by its own id, because killing the shell-like child would not end
    // it; once exitCode_ is set, waitExit has already reaped the child.
    if (serverPid_ > 0 && serverPid_ != pid_ && !exitCode_)
        ::kill(serverPid_, SIGKILL);
    // SIGKILL followed by a blocking waitpid reaps the child, so no zombie is left behind.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (terminal_ >= 0)
        ::close(terminal_);
    if (jobControl_ >= 0)
        ::close(jobControl_);
    // A sanitizer build of the program reports on its standard error; such a
    // report fails the test that ran it, whatever the test itself checked.
    const std::string reported = errors();
    // Each mark found adds one failure carrying the whole standard error text.
    for (const char* mark :
         {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (reported.find(mark) != std::string::npos)
            ADD_FAILURE() << "the program's sanitizer reported:\n" << reported;
}

std::string Server::processState() const
{
    std::ifstream in("/proc/" + std::to_string(serverPid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces or ')', hence the last ')'; the state
    // follows two characters later, so "1234 (my prog) S 1 ..." gives "S". The result is empty
    // when the file cannot be read.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

void Server::send(const std::string& text)
{
    // With a terminal, the text is written to the master side, and the program reads it as typed
    // input.
    if (terminal_ >= 0) {
        [[maybe_unused]] ssize_t written = ::write(terminal_, text.data(), text.size());
        return;
    }
    if (input_ >= 0) {
        ::signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t written = ::write(input_, text.data(), text.size());
    }
}

void Server::closeInput()
{
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void Server::signal(int number)
{
    // Once waitExit has seen the end, no signal is sent, so a reused process id cannot be hit.
    if (serverPid_ > 0 && !exitCode_)
        ::kill(serverPid_, number);
}

void Server::foreground()
{
    // Only a background job has a control pipe; for other launches nothing happens.
    if (jobControl_ >= 0) {
        [[maybe_unused]] ssize_t written = ::write(jobControl_, "f", 1);
    }
}

bool Server::waitUntilPolling(unsigned descriptors, std::chrono::milliseconds limit) const
{
    // "number arg1 arg2 ...": poll and ppoll take the count second.
    const std::string path = "/proc/" + std::to_string(serverPid_) + "/task/" + std::to_string(serverPid_) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream in(path);
        long number = -1;
        std::string entries, count;
        // A running thread's file does not start with a number, so the read fails and the loop
        // waits; a line whose third field is 0x3 matches descriptors == 3.
        if (in >> number >> entries >> count && (number == SYS_poll || number == SYS_ppoll) &&
            std::stoul(count, nullptr, 16) == descriptors)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::optional<int> Server::waitExit(std::chrono::milliseconds limit)
{
    // A known exit code is returned again without waiting; with no child, nothing is waited for.
    if (exitCode_ || pid_ <= 0)
        return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // For a background job, pid_ is the shell-like child, whose code is the program's own
            // or 128 plus its signal.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return exitCode_;
}

bool Server::waitForOutput(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // The whole file is read again each time, so the text may appear anywhere in the output.
        if (output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int Server::port(const std::string& protocol, std::chrono::milliseconds limit, std::size_t index) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // Lines "protocol address port"; a line not yet ended is left for
        // the next look.
        std::string text = readFile(listeningFile_);
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        std::size_t seen = 0;
        for (const std::string& line : lines(text)) {
            std::istringstream fields(line);
            std::string name, address;
            int number = 0;
            // seen grows only on lines of the protocol, so index 1 picks the second "http" line
            // even when "https" lines come between.
            if (fields >> name >> address >> number && name == protocol && seen++ == index)
                return number;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

bool Server::waitForPort(int port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // Each attempt opens and closes a connection, which the server sees as a client.
        if (portAccepts(port))
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string Server::output() const
{
    return readFile(outFile_);
}

std::string Server::errors() const
{
    return readFile(errFile_);
}

long Server::cpuTicks() const
{
    std::ifstream in("/proc/" + std::to_string(serverPid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // The fields after ')' start with the state as field 3, so utime and stime are fields 14 and
    // 15; values 250 and 40 give 290 ticks. The result is -1 when the file cannot be read.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stol(field);
        if (i == 15)
            system = std::stol(field);
    }
    return user + system;
}

long Server::residentKiB() const
{
    std::ifstream in("/proc/" + std::to_string(serverPid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::size_t Server::openDescriptors() const
{
    std::error_code error;
    std::size_t count = 0;
    // When the process is gone, the error stops the loop, and the count is 0.
    for (fs::directory_iterator it("/proc/" + std::to_string(serverPid_) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    // getline gives no empty last line after a final line end, so "a\nb\n" yields two lines.
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

} // namespace kle2e
