// The file system and the process environment on POSIX: what the path
// utilities of the core need. Results are plain values; no text is printed.
// Every function may be called from any thread, except that changing the
// environment races with readers of it on other threads (see setVariable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace klplatform {

struct KLPathStatus {
    bool isDirectory = false;
    // The full 64-bit size of a file; 0 for a directory, whose size on Linux
    // (often 4096) says nothing about content.
    std::int64_t size = 0;
    bool isRegularFile = false;
    // Only from linkStatus: the path itself is a symbolic link.
    bool isSymbolicLink = false;
    // Which file this is: two paths with the same device and inode name the
    // same file, whatever links lead there.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the file's status last changed (nanoseconds since the epoch): a
    // new name (a link, a rename) or new content moves it.
    std::int64_t changeTime = 0;
    // How many names the file has.
    std::uint64_t linkCount = 0;
};

// An open descriptor with one owner, closed when its owner ends.
class KLOpenDescriptor {
public:
    KLOpenDescriptor() = default;
    explicit KLOpenDescriptor(int fd) : fd_(fd) {}
    ~KLOpenDescriptor();
    KLOpenDescriptor(KLOpenDescriptor&& other) noexcept : fd_(other.release()) {}
    KLOpenDescriptor& operator=(KLOpenDescriptor&& other) noexcept;
    KLOpenDescriptor(const KLOpenDescriptor&) = delete;
    KLOpenDescriptor& operator=(const KLOpenDescriptor&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Hands the descriptor over: the caller closes it from then on.
    int release();

private:
    int fd_ = -1;
};

// How opening a file for reading ended.
enum class KLOpenOutcome {
    Opened,
    Missing,       // no such file, or a step of the path is no directory
    ThroughLink,   // a step of the path is a symbolic link (not followed)
    NoDescriptors, // this process or the system has no descriptor left
    Unsupported,   // the system has no open confined to a folder
    Failed,        // anything else (no permission, a socket, ...)
};

struct KLOpenResult {
    KLOpenOutcome outcome = KLOpenOutcome::Failed;
    KLOpenDescriptor file;
};

// Status of the path (following symbolic links); nothing when it is missing
// or cannot be examined.
std::optional<KLPathStatus> pathStatus(const std::string& path);
// Status of the path itself: a symbolic link is not followed.
std::optional<KLPathStatus> linkStatus(const std::string& path);
// Creates one directory (not its parents) with mode 0777 under the umask.
bool makeDirectory(const std::string& path);
// The working directory as its bytes; nothing when it cannot be read.
std::optional<std::string> workingDirectory();
// Sets a variable of this process's environment, or removes it when the
// value is empty. Returns 0 or the C library's error number. Other threads
// reading the environment at the same time race with this call.
int setVariable(const char* name, const char* value);

// Opens a directory for looking up names below it (close-on-exec); no
// descriptor when it cannot be opened.
KLOpenDescriptor openDirectory(const std::string& path);
// Opens relative (a path below the folder, without a leading "/") for reading
// in the folder open as directory. The lookup never leaves the folder and
// follows no symbolic link: a link on the way ends it with ThroughLink. Any
// kind of file is opened (a pipe without writer does not make it wait); look
// at its status before reading. Unsupported where the kernel has no such
// lookup (then every later call says so at once).
KLOpenResult openBelow(int directory, const std::string& relative);
// Opens the path for reading as openBelow does, but following links and
// without a folder to stay in.
KLOpenResult openForReading(const std::string& path);
// Status of an open descriptor; nothing when it cannot be examined.
std::optional<KLPathStatus> descriptorStatus(int fd);
// A second descriptor of the same open file (close-on-exec); none when no
// descriptor is left.
KLOpenDescriptor duplicateDescriptor(int fd);

// Reads up to capacity bytes at offset without moving any file position: the
// number read, 0 at the end of the file, -1 on failure.
long readFileAt(int fd, char* buffer, std::size_t capacity, std::uint64_t offset);
// Closes a file descriptor, ignoring errors.
void closeFile(int fd);

// A new file with no name in the system's temporary folder ($TMPDIR, else
// /tmp), open for reading and writing (close-on-exec), gone with its last
// descriptor: a place for data too large to hold in memory. No descriptor
// when none can be made; then problem (when given) says why, naming the
// folder.
KLOpenDescriptor openAnonymousFile(std::string* problem = nullptr);
// Appends all bytes at the file's position; false when not all could be
// written (a full disk), and problem (when given) says why.
bool appendToFile(int fd, const char* bytes, std::size_t length, std::string* problem = nullptr);

} // namespace klplatform
