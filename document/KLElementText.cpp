// KLElementText: see the header. Runs on the thread of the element's tree.
#include "document/KLElementText.h"

#include <utility>

#include "core/KLGlobals.h"

// The default handle holds the address of the program-wide emptyText with the copy bit clear, so
// text() reads it directly and release() never frees it.
KLElementText::KLElementText() noexcept : bits_(reinterpret_cast<std::uintptr_t>(&emptyText))
{}

KLElementText::KLElementText(const std::string& text) : KLElementText()
{
    // An empty text stays on the shared constant and allocates nothing; any other text gets a heap
    // Copy whose count starts at 1 for this handle, tagged with copyBit.
    if (!text.empty())
        bits_ = reinterpret_cast<std::uintptr_t>(new Copy(text)) | copyBit;
}

KLElementText KLElementText::constant(const std::string& text) noexcept
{
    KLElementText result;
    // Only the address is kept and no count exists, so the string must outlive every handle made
    // from it.
    result.bits_ = reinterpret_cast<std::uintptr_t>(&text);
    return result;
}

KLElementText KLElementText::share() const noexcept
{
    if ((bits_ & copyBit) != 0)
        reinterpret_cast<Copy*>(bits_ & ~copyBit)->users.fetch_add(1, std::memory_order_relaxed);
    KLElementText result;
    result.bits_ = bits_;
    return result;
}

// The source is left on the empty constant, so its later release() changes no count.
KLElementText::KLElementText(KLElementText&& other) noexcept : bits_(std::exchange(other.bits_, KLElementText().bits_))
{}

KLElementText& KLElementText::operator=(KLElementText&& other) noexcept
{
    if (this != &other) {
        // Self-move is skipped: releasing first would free a copy that this handle is about to
        // keep.
        release();
        bits_ = std::exchange(other.bits_, KLElementText().bits_);
    }
    return *this;
}

KLElementText::~KLElementText()
{
    release();
}

void KLElementText::release() noexcept
{
    if ((bits_ & copyBit) != 0) {
        Copy* copy = reinterpret_cast<Copy*>(bits_ & ~copyBit);
        // The last user frees it; acquire-release so that it sees every
        // other user done with it.
        if (copy->users.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete copy;
    }
    // Resetting to the empty constant makes a second release, such as the destructor after a
    // move-assignment, do nothing.
    bits_ = reinterpret_cast<std::uintptr_t>(&emptyText);
}
