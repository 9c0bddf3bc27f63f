// KLElementText: a text an element keeps for its whole life (its name, the
// DTD its content is read with) in the space of one pointer. The text is
// either a constant that lives as long as the program (a class's fixed name,
// a standard DTD name), which is referred to and never copied, or a copy on
// the heap that handles made with share() use together; the last one frees
// it. Large documents are mostly small nodes, so every word saved per node
// counts. A handle is used by the thread of its element's tree; handles that
// share a copy may be used and dropped on different threads (the count of
// users is atomic), and nobody changes a text once it is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class KLElementText {
public:
    // The empty text.
    KLElementText() noexcept;
    // A copy of text on the heap (the empty text is not copied).
    explicit KLElementText(const std::string& text);
    // Refers to text without copying it; text must live as long as the program.
    static KLElementText constant(const std::string& text) noexcept;
    // Another handle of the same text, without a copy.
    KLElementText share() const noexcept;

    KLElementText(KLElementText&& other) noexcept;
    KLElementText& operator=(KLElementText&& other) noexcept;
    KLElementText(const KLElementText&) = delete;
    KLElementText& operator=(const KLElementText&) = delete;
    ~KLElementText();

    const std::string& text() const noexcept
    {
        if ((bits_ & copyBit) != 0)
            return reinterpret_cast<const Copy*>(bits_ & ~copyBit)->text;
        return *reinterpret_cast<const std::string*>(bits_);
    }

private:
    struct Copy {
        explicit Copy(const std::string& copied) : text(copied) {}
        const std::string text;
        std::atomic<std::uint32_t> users{1};
    };
    // The address of the constant or of the copy; both are aligned to more
    // than one byte, so the lowest bit is free and marks a copy.
    static constexpr std::uintptr_t copyBit = 1;
    void release() noexcept;

    std::uintptr_t bits_;
};
