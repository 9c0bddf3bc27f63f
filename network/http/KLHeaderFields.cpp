// KLHeaderFields: a message's header fields in arrival order.
#include "network/http/KLHeaderFields.h"

#include "network/http/KLHeaderValue.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

namespace {

// Room made when the fields outgrow the object's own: a long request's
// fields grow the list once or twice at most.
constexpr std::size_t spilledFieldCount = 16;

} // namespace

KLHeaderFields::KLHeaderFields(const KLHeaderFields& other)
    : startWords_(other.startWords_), startWordCount_(other.startWordCount_)
{
    // Nothing is constructed here yet, so copyFields builds straight into the raw inline storage.
    copyFields(other);
}

KLHeaderFields::KLHeaderFields(KLHeaderFields&& other) noexcept
    : startWords_(std::move(other.startWords_)), startWordCount_(other.startWordCount_)
{
    moveFields(other);
}

KLHeaderFields& KLHeaderFields::operator=(const KLHeaderFields& other)
{
    if (this != &other) {
        // The current fields are destroyed before copyFields constructs new ones over the same
        // inline storage.
        clearFields();
        copyFields(other);
        startWords_ = other.startWords_;
        startWordCount_ = other.startWordCount_;
    }
    return *this;
}

KLHeaderFields& KLHeaderFields::operator=(KLHeaderFields&& other) noexcept
{
    if (this != &other) {
        clearFields();
        moveFields(other);
        startWords_ = std::move(other.startWords_);
        startWordCount_ = other.startWordCount_;
    }
    return *this;
}

KLHeaderFields::~KLHeaderFields()
{
    clearFields();
}

void KLHeaderFields::clearFields()
{
    // Once spilled, the inline fields were already destroyed when they moved to more_, so only
    // unspilled inline fields are destroyed here. Clearing more_ makes spilled() false again.
    if (!spilled())
        std::destroy_n(inlineFields_, count_);
    more_.clear();
    count_ = 0;
}

void KLHeaderFields::copyFields(const KLHeaderFields& other)
{
    if (other.spilled()) {
        more_ = other.more_;
    } else {
        std::uninitialized_copy_n(other.inlineFields_, other.count_, inlineFields_);
    }
    count_ = other.count_;
}

void KLHeaderFields::moveFields(KLHeaderFields& other)
{
    if (other.spilled()) {
        more_ = std::move(other.more_);
        // Cleared so that other's spilled() reads false, matching its count_ of 0.
        other.more_.clear();
    } else {
        std::uninitialized_move_n(other.inlineFields_, other.count_, inlineFields_);
        // The moved-from inline strings are destroyed, so other holds no live inline fields once
        // its count is 0.
        std::destroy_n(other.inlineFields_, other.count_);
    }
    count_ = std::exchange(other.count_, 0);
}

void KLHeaderFields::add(std::string_view name, std::string_view value)
{
    Field* field = nullptr;
    if (count_ < inlineFieldCount) {
        // Built where it stays: the strings are made in place, not moved.
        field = ::new (static_cast<void*>(&inlineFields_[count_])) Field{std::string(name), std::string(value)};
    } else {
        // This runs on the fifth add: the four inline fields move into more_ and are destroyed,
        // the fifth is appended, and count_ becomes 5 with all of them in more_.
        if (!spilled()) {
            // All fields move to the list at once, so they stay in one run.
            more_.reserve(spilledFieldCount);
            more_.insert(more_.end(), std::make_move_iterator(inlineFields_),
                         std::make_move_iterator(inlineFields_ + count_));
            std::destroy_n(inlineFields_, count_);
        }
        field = &more_.emplace_back(Field{std::string(name), std::string(value)});
    }
    ++count_;
    // Lower-cased once it is stored, so lookups lower only the asked name.
    KLHeaderValue::lowerCaseInPlace(field->name);
}

bool KLHeaderFields::sameName(std::string_view lowerName, std::string_view name)
{
    // Only the asked name is lowered, byte by byte: a stored "content-type" matches
    // "Content-Type".
    if (lowerName.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (KLHeaderValue::lowerCaseOf(name[i]) != lowerName[i])
            return false;
    return true;
}

const std::string* KLHeaderFields::find(std::string_view name) const
{
    // A linear scan in arrival order, so a duplicated name yields its first value.
    for (const Field& field : *this)
        if (sameName(field.name, name))
            return &field.value;
    return nullptr;
}

const std::string& KLHeaderFields::startWord(std::size_t index) const
{
    static const std::string none;
    // An index past the stored words gives a static empty string, never an out-of-range read.
    return index < startWordCount_ ? startWords_[index] : none;
}

bool KLHeaderFields::operator==(const KLHeaderFields& other) const
{
    // The fields are compared in order, so the same fields in a different order are unequal. Only
    // the start words in use are compared.
    return std::equal(begin(), end(), other.begin(), other.end()) && startWordCount_ == other.startWordCount_ &&
           std::equal(startWords_.begin(), startWords_.begin() + startWordCount_, other.startWords_.begin());
}
