// Helpers of the end-to-end tests: a site folder with its kerbolan.xml, a
// running server program with a pipe on its standard input and its output in
// files, the ports it listens on and the command-line clients (curl,
// openssl).
// Each test uses its own objects from its own thread.
#pragma once

#include "support/KLTestFolder.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kle2e {

using namespace std::chrono_literals;

// A scratch folder that is removed with the object.
class Site {
public:
    explicit Site(const std::string& tag);

    const std::filesystem::path& dir() const { return folder_.path(); }
    // Writes a file below the folder (creating its folders); executable when
    // asked.
    void write(const std::string& relative, const std::string& content, bool executable = false) const;
    // A configuration with the two ports (and nothing else). Port 0, the
    // default, lets the program pick free ports, which Server::port tells.
    void writeConfig(int httpPort = 0, int httpsPort = 0) const;
    // Makes a self-signed certificate and key as cacert.pem and privkey.pem.
    void makeCertificates() const;
    // How many files directly in the folder have names that start with the
    // prefix (scripts that note that they run leave one each).
    std::size_t filesStartingWith(const std::string& prefix) const;

private:
    KLTestFolder folder_;
};

// Whether something accepts connections on 127.0.0.1 at the port.
bool portAccepts(int port);

struct CommandResult {
    int exitCode = -1;
    std::string output;
};
// Runs a shell command line made by the test (never from outside input) and
// gives its exit code and standard output.
CommandResult run(const std::string& commandLine);

// The full path of a built program.
std::string program(const std::string& name);

// How a server program's standard descriptors are set up.
struct Launch {
    // Standard input from /dev/null instead of a pipe.
    bool inputFromDevNull = false;
    // Standard descriptors (0, 1, 2) closed before the program starts.
    std::vector<int> closed;
    // Standard input is a terminal, and the program runs as a background
    // job of a shell-like parent that holds the terminal in the foreground
    // (as after "program &" in an interactive shell). send() types into the
    // terminal; Server::foreground() brings the job to the foreground (as
    // "fg" does).
    bool backgroundOfTerminal = false;
    // Changes to the program's environment: "NAME=value" sets, "NAME"
    // removes.
    std::vector<std::string> environment;
    // Standard output goes to this file (a FIFO the test holds, say)
    // instead of the output file that output() reads.
    std::string outputTo;
    // The same for standard error and errors().
    std::string errorsTo;
    // The program may run on one processor only (the first the test may run
    // on), as on a small machine.
    bool oneProcessor = false;
};

// How long a program may take to start serving, and to be gone once asked to
// end. Both waits end as soon as the program is there, or gone. A sanitizer's
// program does the same work several times slower: with every core of the
// machine busy 7 times over, the AddressSanitizer program took up to 7.7 s to
// listen where the release program took 0.3 s. And its leak check at exit
// walks every block the allocator has handed out, freed ones held aside
// included: after a few hundred thousand requests that took 9 to 14 s with
// every core busy 4 times over and more than 30 s at 7 times, against a
// fraction of a second for the program's own ending.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds startLimit = 30s;
constexpr std::chrono::milliseconds exitLimit = 10s + 50s;
#elif defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds startLimit = 30s;
constexpr std::chrono::milliseconds exitLimit = 10s;
#else
constexpr std::chrono::milliseconds startLimit = 10s;
constexpr std::chrono::milliseconds exitLimit = 10s;
#endif

// One server program running in a site folder.
// A sanitizer keeps freed memory aside and adds its own: a program's
// resident memory says nothing of what it holds then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool residentMemoryTells = false;
#else
inline constexpr bool residentMemoryTells = true;
#endif

class Server {
public:
    Server(const std::string& programPath, const std::filesystem::path& dir,
           const std::vector<std::string>& arguments = {}, bool inputFromDevNull = false);
    Server(const std::string& programPath, const std::filesystem::path& dir, const Launch& launch);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void send(const std::string& text);
    void closeInput();
    void signal(int number);
    // Gives the terminal's foreground to the program (a background job of
    // a terminal only), as "fg" does in a shell.
    void foreground();
    // Waits until the program's main thread sleeps in a poll of this many
    // descriptors (as /proc shows its system call).
    bool waitUntilPolling(unsigned descriptors, std::chrono::milliseconds limit = 10s) const;
    // The exit code once the program has ended within the time (-1 for an
    // end by a signal), or nothing.
    std::optional<int> waitExit(std::chrono::milliseconds limit = exitLimit);
    // Waits until standard output holds the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = startLimit) const;
    // The port the program's server of the protocol ("http", "https")
    // listens on, once it does (the program writes it to the file named by
    // KERBOLAN_LISTENING_FILE); 0 when it did not within the time. With
    // several servers of the protocol, the index-th to report.
    int port(const std::string& protocol, std::chrono::milliseconds limit = startLimit, std::size_t index = 0) const;
    // Waits until the port accepts connections.
    static bool waitForPort(int port, std::chrono::milliseconds limit = startLimit);
    std::string output() const;
    std::string errors() const;
    // CPU time (user + system) used so far, in clock ticks.
    long cpuTicks() const;
    // Resident memory now (VmRSS of /proc), in KiB; -1 when unreadable.
    long residentKiB() const;
    // Descriptors the program holds open now (entries of /proc/PID/fd).
    std::size_t openDescriptors() const;
    // The program's process id.
    int pid() const { return serverPid_; }
    // The state letter of the program's process ("S", "R", "T" when
    // stopped, ...).
    std::string processState() const;

private:
    void start(const std::string& programPath, const std::filesystem::path& dir,
               const std::vector<std::string>& arguments, const Launch& launch);

    // The child that was forked: the program itself, or the shell-like
    // parent of a background job (which exits with the program's code).
    int pid_ = -1;
    int serverPid_ = -1;
    int terminal_ = -1;
    // The shell-like parent's orders ("f": foreground), for a background job.
    int jobControl_ = -1;
    int input_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    std::filesystem::path listeningFile_;
};

// Lines of the text (each without its line end).
std::vector<std::string> lines(const std::string& text);

} // namespace kle2e
