// KLElementText: a text an element keeps for its whole life (its name, the
// DTD its content is read with) in the space of one pointer. The text is
// either a constant that lives as long as the program (a class's fixed name,
// a standard DTD name), which is shared and not copied, or an owned copy.
// Large documents are mostly small nodes, so every word saved per node
// counts. Used by the thread of the element's tree; the shared constants are
// never changed.
#pragma once

#include <cstdint>
#include <string>

class KLElementText {
public:
    // The empty text.
    KLElementText() noexcept;
    // An owned copy of text (the empty text is not copied).
    explicit KLElementText(const std::string& text);
    // Refers to text without copying it; text must live as long as the program.
    static KLElementText constant(const std::string& text) noexcept;

    KLElementText(KLElementText&& other) noexcept;
    KLElementText& operator=(KLElementText&& other) noexcept;
    KLElementText(const KLElementText&) = delete;
    KLElementText& operator=(const KLElementText&) = delete;
    ~KLElementText();

    const std::string& text() const noexcept { return *reinterpret_cast<const std::string*>(bits_ & ~ownedBit); }

private:
    // The address of the text; a std::string is aligned to more than one
    // byte, so the lowest bit is free and marks an owned copy.
    static constexpr std::uintptr_t ownedBit = 1;
    void release() noexcept;

    std::uintptr_t bits_;
};
