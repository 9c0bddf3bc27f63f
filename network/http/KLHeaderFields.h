// KLHeaderFields: the header fields of one message (or of one part of a
// multipart body) in the order they arrived, and the words of the message's
// start line. Names are kept lower-case and looked up in any case. The
// fields are a flat list rather than a tree: a request brings a handful of
// them, and one allocation holds them all, where a tree makes a node and a
// list of values for every name and searches by comparing whole names. The
// first few fields are kept in the object itself, so that a usual request's
// fields cost no allocation besides the object's own.
//
// Threads: no lock of its own; it goes with its message (see
// KLMessageContent) and is read-only once the message is delivered, when
// the answers made to a request share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KLHeaderFields {
public:
    struct Field {
        std::string name; // lower-case
        std::string value;
        bool operator==(const Field&) const = default;
    };
    using const_iterator = const Field*;

    KLHeaderFields() {}
    KLHeaderFields(const KLHeaderFields& other);
    KLHeaderFields(KLHeaderFields&& other) noexcept;
    KLHeaderFields& operator=(const KLHeaderFields& other);
    KLHeaderFields& operator=(KLHeaderFields&& other) noexcept;
    ~KLHeaderFields();

    // Appends a field, its name lower-cased once where it is stored.
    void add(std::string_view name, std::string_view value);
    // The first value of the field of that name (in any case), null when
    // the message has none.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Calls visit with every value of the field of that name (in any case),
    // in arrival order.
    template <typename Visit>
    void forEachValue(std::string_view name, Visit&& visit) const
    {
        for (const Field& field : *this)
            if (sameName(field.name, name))
                visit(field.value);
    }

    const_iterator begin() const { return spilled() ? more_.data() : inlineFields_; }
    const_iterator end() const { return begin() + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The start line's words (a request's method, target and version, an
    // answer's version, status and reason); empty words are not kept. Word
    // is std::string or std::string_view.
    template <typename Word>
    void setStartLine(const Word (&words)[3])
    {
        startWordCount_ = 0;
        for (const Word& word : words)
            if (!word.empty())
                startWords_[startWordCount_++].assign(word);
    }
    // The word at the index, empty past the end.
    const std::string& startWord(std::size_t index) const;
    std::size_t startWordCount() const { return startWordCount_; }

    bool operator==(const KLHeaderFields& other) const;

private:
    // A stored lower-case name against a name in any case.
    static bool sameName(std::string_view lowerName, std::string_view name);
    // Whether the fields have outgrown the object's own room and live in
    // more_ (which then holds them all).
    bool spilled() const { return !more_.empty(); }
    // Drops every field.
    void clearFields();
    // Appends the fields of other, copied or moved.
    void copyFields(const KLHeaderFields& other);
    void moveFields(KLHeaderFields& other);

    // As many fields as a usual request brings (a benchmark client's Host, a
    // command-line client's three).
    static constexpr std::size_t inlineFieldCount = 4;

    // The first fields, constructed one by one as they are added (a union
    // leaves them unconstructed).
    union {
        Field inlineFields_[inlineFieldCount];
    };
    std::vector<Field> more_;
    std::size_t count_ = 0;
    std::array<std::string, 3> startWords_;
    std::uint8_t startWordCount_ = 0;
};
