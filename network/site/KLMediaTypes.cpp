// KLMediaTypes: reading the mime.types list and looking up extensions.
#include "network/site/KLMediaTypes.h"

#include "core/KLTextUtilities.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* systemList = "/etc/mime.types";
// A longer line is skipped whole, not cut short; its bytes still count toward maxBytes.
constexpr std::size_t maxLineLength = 4096;

// What the web needs when the system has no list, or one without them.
constexpr std::pair<const char*, const char*> builtInTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"map", "application/json"},  {"svg", "image/svg+xml"},   {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
    {"webp", "image/webp"},       {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
    {"wasm", "application/wasm"}, {"woff", "font/woff"},      {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},        {"txt", "text/plain"},
    {"xml", "application/xml"},   {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},     {"zip", "application/zip"},
};

// A token of a media type name (RFC 6838 restricted names).
bool isNameChar(char c)
{
    // Only ASCII letters, digits and these marks qualify, so a space or a second '/' makes the
    // text fail.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

bool isMediaType(std::string_view text)
{
    const std::size_t slash = text.find('/');
    // Rejects "/html" and "text/"; only the first slash splits, and any later one fails the
    // character check.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(slash), isNameChar) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(slash) + 1, text.end(), isNameChar);
}

bool isExtension(std::string_view text)
{
    // An extension must be 1 to 32 name characters.
    return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), isNameChar);
}

} // namespace

KLMediaTypes::KLMediaTypes()
{
    addBuiltIn();
}

KLMediaTypes::KLMediaTypes(std::istream& list, std::size_t maxBytes)
{
    std::string line;
    std::size_t read = 0;
    while (read < maxBytes && std::getline(list, line)) {
        // The +1 counts the newline that getline drops; with maxBytes 10, a 9-character line
        // brings read to exactly 10, so it is used and the loop then stops.
        read += line.size() + 1;
        // A line that crosses maxBytes is dropped rather than used in part.
        if (read > maxBytes || line.size() > maxLineLength)
            continue;
        // A '#' anywhere ends the line, so "text/css css # styles" keeps "text/css css".
        const std::size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::string type;
        if (!(words >> type) || !isMediaType(type))
            continue;
        type = asciiLowerCase(type);
        std::string extension;
        // A malformed extension is skipped alone; the rest of its line still counts.
        while (words >> extension)
            if (isExtension(extension))
                add(extension, type);
    }
    // Added last, so any extension the list already named keeps the list's type.
    addBuiltIn();
}

const KLMediaTypes& KLMediaTypes::system()
{
    // Built once, on the first call; later calls return the same table.
    static const KLMediaTypes table = [] {
        std::ifstream list(systemList, std::ios::binary);
        // An unreadable list gives the built-in table alone.
        return list.is_open() ? KLMediaTypes(list) : KLMediaTypes();
    }();
    return table;
}

void KLMediaTypes::addBuiltIn()
{
    for (const auto& [extension, type] : builtInTypes)
        add(extension, type);
}

void KLMediaTypes::add(std::string_view extension, const std::string& type)
{
    // The first line that names an extension decides.
    byExtension_.emplace(asciiLowerCase(extension), type);
}

const std::string& KLMediaTypes::forPath(std::string_view path) const
{
    // A static, so the returned reference outlives the call.
    static const std::string unknown = unknownType;
    const std::size_t slash = path.rfind('/');
    // Dots in folder names are ignored: "/a.b/c" yields "c", which has no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // "name." has no extension; neither has a name whose only dot leads it.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return unknown;
    // Lowercased, so "PHOTO.PNG" finds "png".
    const auto found = byExtension_.find(asciiLowerCase(name.substr(dot + 1)));
    return found == byExtension_.end() ? unknown : found->second;
}
