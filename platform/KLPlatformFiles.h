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
};

// Status of the path (following symbolic links); nothing when it is missing
// or cannot be examined.
std::optional<KLPathStatus> pathStatus(const std::string& path);
// Status of the path itself: a symbolic link is not followed.
std::optional<KLPathStatus> linkStatus(const std::string& path);
// Whether this process may read the file (no file is opened).
bool isReadable(const std::string& path);
// Creates one directory (not its parents) with mode 0777 under the umask.
bool makeDirectory(const std::string& path);
// The working directory as its bytes; nothing when it cannot be read.
std::optional<std::string> workingDirectory();
// Sets a variable of this process's environment, or removes it when the
// value is empty. Returns 0 or the C library's error number. Other threads
// reading the environment at the same time race with this call.
int setVariable(const char* name, const char* value);

// Opens a regular file for reading (close-on-exec). Pipes, devices and the
// like are refused, since reading them could wait for ever. -1 when it cannot
// be opened.
int openRegularFile(const std::string& path);
// Reads up to capacity bytes at offset without moving any file position: the
// number read, 0 at the end of the file, -1 on failure.
long readFileAt(int fd, char* buffer, std::size_t capacity, std::uint64_t offset);
// Closes a file descriptor, ignoring errors.
void closeFile(int fd);

} // namespace klplatform
