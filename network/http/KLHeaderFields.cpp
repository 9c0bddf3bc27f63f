// KLHeaderFields: a message's header fields in arrival order.
#include "network/http/KLHeaderFields.h"

namespace {

// Room for the fields of a usual request with the first one: growing the
// list from one entry would allocate three times for four fields.
constexpr std::size_t usualFieldCount = 8;

} // namespace

void KLHeaderFields::add(std::string lowerName, std::string_view value)
{
    if (fields_.empty())
        fields_.reserve(usualFieldCount);
    fields_.push_back(Field{std::move(lowerName), std::string(value)});
}

bool KLHeaderFields::sameName(std::string_view lowerName, std::string_view name)
{
    if (lowerName.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerName[i])
            return false;
    }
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
