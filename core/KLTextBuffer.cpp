// KLTextBuffer: see the header. Invariant: while the array exists it holds
// length + free + 1 bytes and data[length] is 0.
#include "core/KLTextBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// Throws instead of wrapping, so no size computed through it comes out smaller than its operands.
std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        throw std::length_error("KLTextBuffer size overflow");
    return r;
}

std::uint64_t checkedMul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        throw std::length_error("KLTextBuffer size overflow");
    return r;
}

// Sizes above PTRDIFF_MAX are refused with the same error as an arithmetic overflow.
std::unique_ptr<char[]> newArray(std::uint64_t size)
{
    if (size > static_cast<std::uint64_t>(PTRDIFF_MAX))
        throw std::length_error("KLTextBuffer size overflow");
    return std::make_unique<char[]>(size);
}

} // namespace

// Starts with step bytes free plus one for the terminating 0, so data() is valid before any
// append.
KLTextBuffer::KLTextBuffer(std::uint64_t step) : step_(step == 0 ? 1 : step)
{
    data_ = newArray(checkedAdd(step_, 1));
    data_[0] = 0;
    free_ = step_;
}

// Copies only the content; the copy gets free space of its own according to the step.
KLTextBuffer::KLTextBuffer(const KLTextBuffer& other) : KLTextBuffer(other.step_)
{
    append(other.data(), other.length_);
}

// The source keeps no array; its data() then gives "" and its next append allocates afresh.
KLTextBuffer::KLTextBuffer(KLTextBuffer&& other) noexcept
    : data_(std::move(other.data_)), length_(other.length_), free_(other.free_), step_(other.step_)
{
    other.length_ = 0;
    other.free_ = 0;
}

KLTextBuffer& KLTextBuffer::operator=(const KLTextBuffer& other)
{
    return assign(other);
}

KLTextBuffer& KLTextBuffer::operator=(KLTextBuffer&& other) noexcept
{
    if (this != &other) {
        data_ = std::move(other.data_);
        length_ = other.length_;
        free_ = other.free_;
        step_ = other.step_;
        other.length_ = 0;
        other.free_ = 0;
    }
    return *this;
}

KLTextBuffer::~KLTextBuffer() = default;

std::uint64_t KLTextBuffer::append(const char* bytes, std::uint64_t n)
{
    // An empty append changes nothing, even when no array exists.
    if (n == 0)
        return 0;
    if (free_ < n) {
        // The bytes may come from this buffer itself; find them again after
        // the array moves.
        const char* base = data_.get();
        // std::less gives a total order for pointers into unrelated arrays; the range includes the
        // terminating 0.
        const bool inside = base != nullptr && !std::less<const char*>()(bytes, base) &&
                            std::less<const char*>()(bytes, base + length_ + 1);
        const std::uint64_t inOffset = inside ? static_cast<std::uint64_t>(bytes - base) : 0;
        // With step 16, free 3 and n 40: (37 / 16 + 2) * 16 = 64, so free becomes 67 and is 27
        // after the copy.
        const std::uint64_t grow = checkedMul(checkedAdd((n - free_) / step_, 2), step_);
        const std::uint64_t newFree = checkedAdd(free_, grow);
        auto bigger = newArray(checkedAdd(checkedAdd(length_, newFree), 1));
        if (data_)
            std::memcpy(bigger.get(), data_.get(), length_ + 1);
        else
            bigger[0] = 0;
        data_ = std::move(bigger);
        free_ = newFree;
        if (inside)
            bytes = data_.get() + inOffset;
    }
    // memmove, since without growth the bytes may lie in this buffer next to the destination.
    std::memmove(data_.get() + length_, bytes, n);
    length_ += n;
    free_ -= n;
    data_[length_] = 0;
    return n;
}

std::uint64_t KLTextBuffer::dropFront(std::uint64_t n)
{
    if (n == 0 || !data_)
        return 0;
    const std::uint64_t k = std::min(n, length_);
    length_ -= k;
    free_ += k;
    std::uint64_t fourSteps = 0;
    // With step 8, length 40 and free 16, dropping 30 gives free 46 > 32, so a 27-byte array with
    // free 16 replaces it.
    const bool tooMuchFree = !__builtin_mul_overflow(step_, 4, &fourSteps) && fourSteps < free_;
    if (tooMuchFree) {
        // 2 * step is below free / 2 here, so it cannot overflow.
        auto smaller = newArray(length_ + 2 * step_ + 1);
        // Copies from offset k, so the surviving content and its 0 move to the front.
        std::memcpy(smaller.get(), data_.get() + k, length_ + 1);
        data_ = std::move(smaller);
        free_ = 2 * step_;
    } else {
        std::memmove(data_.get(), data_.get() + k, length_ + 1);
    }
    return k;
}

KLTextBuffer& KLTextBuffer::assign(const KLTextBuffer& other)
{
    // Emptying this buffer first would destroy the source of a self-assignment.
    if (&other == this)
        return *this;
    // Empties the content but keeps this buffer's step, so the copy grows by this buffer's steps.
    dropFront(length_);
    append(other.data(), other.length_);
    return *this;
}

const char* KLTextBuffer::data() const
{
    // With no array, a literal empty string is returned so callers always get a terminated text.
    return data_ ? data_.get() : "";
}

void KLTextBuffer::freeStorage()
{
    data_.reset();
    length_ = 0;
    free_ = 0;
}
