// KLElementText: see the header. Runs on the thread of the element's tree.
#include "document/KLElementText.h"

#include <utility>

#include "core/KLGlobals.h"

KLElementText::KLElementText() noexcept : bits_(reinterpret_cast<std::uintptr_t>(&emptyText)) {}

KLElementText::KLElementText(const std::string& text) : KLElementText()
{
    if (!text.empty())
        bits_ = reinterpret_cast<std::uintptr_t>(new std::string(text)) | ownedBit;
}

KLElementText KLElementText::constant(const std::string& text) noexcept
{
    KLElementText result;
    result.bits_ = reinterpret_cast<std::uintptr_t>(&text);
    return result;
}

KLElementText::KLElementText(KLElementText&& other) noexcept : bits_(std::exchange(other.bits_, KLElementText().bits_))
{
}

KLElementText& KLElementText::operator=(KLElementText&& other) noexcept
{
    if (this != &other) {
        release();
        bits_ = std::exchange(other.bits_, KLElementText().bits_);
    }
    return *this;
}

KLElementText::~KLElementText() { release(); }

void KLElementText::release() noexcept
{
    if ((bits_ & ownedBit) != 0)
        delete reinterpret_cast<std::string*>(bits_ & ~ownedBit);
    bits_ = reinterpret_cast<std::uintptr_t>(&emptyText);
}
