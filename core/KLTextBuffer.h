// KLTextBuffer: a growable NUL-terminated byte buffer that grows by at least
// two whole steps and gives storage back when more than four steps lie free,
// so repeated small appends and removals rarely reallocate. It holds the page
// text of the application store's page records. No lock: its owner guards it.
#pragma once

#include <cstdint>
#include <memory>

class KLTextBuffer {
public:
    // A step of 0 is taken as 1.
    explicit KLTextBuffer(std::uint64_t step);
    KLTextBuffer(const KLTextBuffer& other);
    KLTextBuffer(KLTextBuffer&& other) noexcept;
    KLTextBuffer& operator=(const KLTextBuffer& other);
    KLTextBuffer& operator=(KLTextBuffer&& other) noexcept;
    ~KLTextBuffer();

    // Appends n bytes; returns n. Throws std::length_error when the grown
    // size would not fit in 64 bits.
    std::uint64_t append(const char* bytes, std::uint64_t n);
    // Removes up to n bytes from the front; returns how many were removed.
    std::uint64_t dropFront(std::uint64_t n);
    // Makes this buffer hold a copy of the other's content.
    KLTextBuffer& assign(const KLTextBuffer& other);
    // The content followed by a NUL byte; "" after freeStorage.
    const char* data() const;
    std::uint64_t length() const { return length_; }
    // Bytes available behind the content before the array must grow.
    std::uint64_t freeBytes() const { return free_; }
    std::uint64_t step() const { return step_; }
    // Releases the array; the buffer is then empty with nothing free.
    void freeStorage();

private:
    std::unique_ptr<char[]> data_;
    std::uint64_t length_ = 0;
    std::uint64_t free_ = 0;
    std::uint64_t step_ = 1;
};
