// KLHeaderFields: the header fields of one message (or of one part of a
// multipart body) in the order they arrived, and the words of the message's
// start line. Names are kept lower-case and looked up in any case. The
// fields are a flat list rather than a tree: a request brings a handful of
// them, and one allocation holds them all, where a tree makes a node and a
// list of values for every name and searches by comparing whole names.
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
    using const_iterator = std::vector<Field>::const_iterator;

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
        for (const Field& field : fields_)
            if (sameName(field.name, name))
                visit(field.value);
    }

    const_iterator begin() const { return fields_.begin(); }
    const_iterator end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    // The start line's words (a request's method, target and version, an
    // answer's version, status and reason); empty words are not kept.
    void setStartLine(std::string (&words)[3]);
    // The word at the index, empty past the end.
    const std::string& startWord(std::size_t index) const;
    std::size_t startWordCount() const { return startWordCount_; }

    bool operator==(const KLHeaderFields&) const = default;

private:
    // A stored lower-case name against a name in any case.
    static bool sameName(std::string_view lowerName, std::string_view name);

    std::vector<Field> fields_;
    std::array<std::string, 3> startWords_;
    std::uint8_t startWordCount_ = 0;
};
