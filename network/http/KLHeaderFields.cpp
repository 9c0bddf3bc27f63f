// KLHeaderFields: a message's header fields in arrival order.
#include "network/http/KLHeaderFields.h"

#include "network/http/KLHeaderValue.h"

namespace {

// Room for the fields of a usual request with the first one: growing the
// list from one entry would allocate three times for four fields.
constexpr std::size_t usualFieldCount = 8;

} // namespace

void KLHeaderFields::add(std::string_view name, std::string_view value)
{
    if (fields_.empty())
        fields_.reserve(usualFieldCount);
    // Built in place: a name and value that fit a string's own storage cost
    // no allocation and no move.
    Field& field = fields_.emplace_back();
    field.name.assign(name);
    KLHeaderValue::lowerCaseInPlace(field.name);
    field.value.assign(value);
}

bool KLHeaderFields::sameName(std::string_view lowerName, std::string_view name)
{
    if (lowerName.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (KLHeaderValue::lowerCaseOf(name[i]) != lowerName[i])
            return false;
    return true;
}

const std::string* KLHeaderFields::find(std::string_view name) const
{
    for (const Field& field : fields_)
        if (sameName(field.name, name))
            return &field.value;
    return nullptr;
}

void KLHeaderFields::setStartLine(std::string (&words)[3])
{
    startWordCount_ = 0;
    for (std::string& word : words)
        if (!word.empty())
            startWords_[startWordCount_++] = std::move(word);
}

const std::string& KLHeaderFields::startWord(std::size_t index) const
{
    static const std::string none;
    return index < startWordCount_ ? startWords_[index] : none;
}
