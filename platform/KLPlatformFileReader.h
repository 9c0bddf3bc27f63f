// KLPlatformFileReader: reads one file that a server sends as an answer's
// body, block by block. The length is taken from the opened file itself, so
// the announced length and the bytes sent cannot disagree with what was
// found earlier by name. Used by one thread at a time (the thread that fills
// a connection's output); the file is closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace klplatform {

class KLPlatformFileReader {
public:
    KLPlatformFileReader() = default;
    ~KLPlatformFileReader();
    KLPlatformFileReader(const KLPlatformFileReader&) = delete;
    KLPlatformFileReader& operator=(const KLPlatformFileReader&) = delete;

    // Opens a regular file or a directory for reading (a directory reads as
    // empty). Other kinds (pipes, devices, sockets) are refused: reading them
    // could wait for ever. False when the file cannot be opened.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The last open failed because no descriptor was left (not because the
    // file is missing or unreadable).
    bool ranOutOfDescriptors() const { return ranOut_; }
    // The length found when the file was opened; 0 for a directory.
    std::uint64_t length() const { return length_; }
    // Reads up to capacity bytes at the current position; the number read,
    // 0 at the end of the file, -1 on failure.
    long read(char* buffer, std::size_t capacity);
    // Hands the open descriptor to the caller, who closes it from then on;
    // -1 when none is open. The reader is closed afterwards.
    int takeDescriptor();

private:
    int fd_ = -1;
    std::uint64_t length_ = 0;
    bool directory_ = false;
    bool ranOut_ = false;
};

} // namespace klplatform
