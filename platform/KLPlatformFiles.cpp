// POSIX files and environment: see the header.
#include "platform/KLPlatformFiles.h"

#include "platform/KLPlatformErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace klplatform {

namespace {

KLPathStatus statusOf(const struct stat& info)
{
    KLPathStatus status;
    status.isDirectory = S_ISDIR(info.st_mode);
    status.size = status.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
    status.isRegularFile = S_ISREG(info.st_mode);
    status.isSymbolicLink = S_ISLNK(info.st_mode);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    // The change time is packed into one count of nanoseconds: tv_sec 2 and tv_nsec 5 give
    // 2000000005.
    status.changeTime = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    status.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    return status;
}

// O_NONBLOCK keeps the open itself from waiting on a pipe without a writer;
// O_NOCTTY keeps a terminal from becoming ours.
constexpr int readingFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A descriptor of 0 or more wins whatever error says, so callers may pass errno even after a
// successful call. Otherwise the error number picks the outcome, and ELOOP is what a lookup
// refusing symbolic links reports.
KLOpenResult openResult(int fd, int error)
{
    KLOpenResult result;
    if (fd >= 0) {
        result.outcome = KLOpenOutcome::Opened;
        result.file = KLOpenDescriptor(fd);
        return result;
    }
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        result.outcome = KLOpenOutcome::Missing;
        break;
    case ELOOP:
        result.outcome = KLOpenOutcome::ThroughLink;
        break;
    case EMFILE:
    case ENFILE:
        result.outcome = KLOpenOutcome::NoDescriptors;
        break;
    default:
        result.outcome = KLOpenOutcome::Failed;
        break;
    }
    return result;
}

// Cleared once the kernel (or a filter in front of it) has refused the
// confined open as unknown.
std::atomic<bool> confinedOpenWorks{true};

} // namespace

KLOpenDescriptor::~KLOpenDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The descriptor held so far is closed before the other's is taken over. The self-check keeps a
// self-move from closing the descriptor it keeps.
KLOpenDescriptor& KLOpenDescriptor::operator=(KLOpenDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int KLOpenDescriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

KLOpenDescriptor openDirectory(const std::string& path)
{
    return KLOpenDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Unsupported is both the result when the confined call is known not to work and the result where
// the system headers lack it.
KLOpenResult openBelow(int directory, const std::string& relative)
{
    KLOpenResult result;
    result.outcome = KLOpenOutcome::Unsupported;
#ifdef SYS_openat2
    if (!confinedOpenWorks.load(std::memory_order_relaxed))
        return result;
    open_how how;
    // Every field not set below, mode among them, must be zero for an open that creates nothing.
    std::memset(&how, 0, sizeof how);
    how.flags = readingFlags;
    // BENEATH refuses ".." above the folder and absolute links; NO_SYMLINKS
    // refuses every link, so the name found is the file's own path.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    // Any of these errors clears the flag for the whole process, so later calls return Unsupported
    // without a system call. A relaxed store is enough because the flag guards no other data.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        // An old kernel, or a filter that refuses calls it does not know.
        confinedOpenWorks.store(false, std::memory_order_relaxed);
        return result;
    }
    // When the open succeeded, the errno passed here is stale but ignored by openResult.
    return openResult(static_cast<int>(fd), errno);
#else
    (void)directory;
    (void)relative;
    return result;
#endif
}

KLOpenResult openForReading(const std::string& path)
{
    int fd;
    do {
        // A signal that interrupts the open restarts it rather than being reported as Failed.
        fd = ::open(path.c_str(), readingFlags);
    } while (fd < 0 && errno == EINTR);
    return openResult(fd, errno);
}

KLOpenDescriptor duplicateDescriptor(int fd)
{
    return KLOpenDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

std::optional<KLPathStatus> descriptorStatus(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::optional<KLPathStatus> pathStatus(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::optional<KLPathStatus> linkStatus(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

bool makeDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::optional<std::string> workingDirectory()
{
    // A working directory longer than PATH_MAX makes getcwd fail, and the result is then nothing.
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return std::nullopt;
    return std::string(buffer.data());
}

int setVariable(const char* name, const char* value)
{
    if (name == nullptr)
        return EINVAL;
    // An empty value removes the variable: setVariable("X", "") unsets X instead of setting it to
    // "".
    const int rc = (value == nullptr || *value == '\0') ? ::unsetenv(name) : ::setenv(name, value, 1);
    return rc == 0 ? 0 : errno;
}

long readFileAt(int fd, char* buffer, std::size_t capacity, std::uint64_t offset)
{
    if (fd < 0)
        return -1;
    for (;;) {
        // pread leaves the descriptor's position alone, so readers at different offsets can share
        // one descriptor.
        const ssize_t n = ::pread(fd, buffer, capacity, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

KLOpenDescriptor openAnonymousFile(std::string* problem)
{
    const char* variable = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path. An unset or relative value falls back to
    // /tmp.
    std::string folder = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
    // O_TMPFILE makes an unnamed file in the folder, which vanishes with its last descriptor.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return KLOpenDescriptor(fd);
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/kerbolan-XXXXXX";
    // mkostemp replaces the X's in pattern in place, so the unlink below removes exactly the name
    // it made. The open file lives on until its descriptor closes.
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named < 0) {
        if (problem != nullptr)
            *problem = folder + ": " + errorText(errno);
        return {};
    }
    ::unlink(pattern.c_str());
    return KLOpenDescriptor(named);
}

bool appendToFile(int fd, const char* bytes, std::size_t length, std::string* problem)
{
    // Partial writes are continued: with 10 bytes and a write that takes 4, the next write starts
    // 4 bytes in and offers the remaining 6.
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes 0 bytes is treated as a failure, so the loop cannot spin for ever on
        // a file that accepts nothing.
        if (n <= 0) {
            if (problem != nullptr)
                *problem = n < 0 ? errorText(errno) : "the file takes no more bytes";
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace klplatform
