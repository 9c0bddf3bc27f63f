// Text, path, URL and time utilities: see the header.
#include "core/KLTextUtilities.h"

#include "platform/KLPlatformFiles.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Paths of this length or more are refused, as the original limits allowed.
constexpr std::size_t kMaxPathLength = 260;

bool isSeparator(char c)
{
    return c == '/';
}

bool isStrtolSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of each byte as a hexadecimal digit, -1 for other bytes.
constexpr std::array<signed char, 256> hexDigits = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<signed char>(c - 'A' + 10);
    return table;
}();

// Reads window the way strtol(window, &end, 16) does; nothing when no digit
// is read.
std::optional<long> readHex(std::string_view window)
{
    std::size_t i = 0;
    while (i < window.size() && isStrtolSpace(window[i]))
        ++i;
    bool negative = false;
    if (i < window.size() && (window[i] == '+' || window[i] == '-')) {
        negative = window[i] == '-';
        ++i;
    }
    if (i + 2 < window.size() && window[i] == '0' && (window[i + 1] == 'x' || window[i + 1] == 'X') &&
        hexDigitValue(window[i + 2]) >= 0)
        i += 2;
    long value = 0;
    bool anyDigit = false;
    for (; i < window.size() && hexDigitValue(window[i]) >= 0; ++i) {
        value = value * 16 + hexDigitValue(window[i]);
        anyDigit = true;
    }
    if (!anyDigit)
        return std::nullopt;
    return negative ? -value : value;
}

// Decodes the escapes of text in one pass into a new buffer. A decoded byte
// is written out and never looked at again, so a decoded "%" starts no second
// escape, and the cost stays linear however many escapes the text holds. For
// form fields every "+" reads as a blank, also where it stands inside an
// escape (as if all of them had been replaced first).
std::string decodeEscapes(std::string_view text, bool plusIsBlank)
{
    // The decoded text is never longer than the text. The scratch buffer is
    // left uninitialised, so only the pages the decoded bytes need are
    // touched; a large text with many escapes decodes to far fewer bytes.
    const std::unique_ptr<char[]> scratch(new char[text.size() + 1]);
    char* out = scratch.get();
    const char* in = text.data();
    const char* const end = in + text.size();
    while (in < end) {
        const char c = *in;
        if (c == '%') {
            // The common case first: two hexadecimal digits.
            if (end - in > 2 && hexDigitValue(in[1]) >= 0 && hexDigitValue(in[2]) >= 0) {
                *out++ = static_cast<char>(hexDigitValue(in[1]) * 16 + hexDigitValue(in[2]));
                in += 3;
                continue;
            }
            char window[2];
            const std::size_t taken = std::min<std::size_t>(2, static_cast<std::size_t>(end - in - 1));
            for (std::size_t k = 0; k < taken; ++k)
                window[k] = plusIsBlank && in[1 + k] == '+' ? ' ' : in[1 + k];
            const std::optional<long> value = readHex(std::string_view(window, taken));
            if (value) {
                *out++ = static_cast<char>(*value & 0xFF);
                in += 1 + taken;
            } else {
                *out++ = '%';
                ++in;
            }
            continue;
        }
        *out++ = plusIsBlank && c == '+' ? ' ' : c;
        ++in;
    }
    return std::string(scratch.get(), out);
}

} // namespace

int hexDigitValue(char c)
{
    return hexDigits[static_cast<unsigned char>(c)];
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter, bool dropEmpty)
{
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        // Searching for an empty delimiter matches everywhere and would never
        // move on.
        if (!text.empty())
            pieces.push_back(text);
        return pieces;
    }
    std::size_t current = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, current);
        if (found == std::string::npos)
            break;
        if (!(dropEmpty && found == current))
            pieces.push_back(text.substr(current, found - current));
        current = found + delimiter.size();
    }
    if (current < text.size())
        pieces.push_back(text.substr(current));
    return pieces;
}

std::string trimLeft(const std::string& text, const std::string& characters)
{
    const std::size_t first = text.find_first_not_of(characters);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trimRight(const std::string& text, const std::string& characters)
{
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trim(const std::string& text, const std::string& characters)
{
    return trimLeft(trimRight(text, characters), characters);
}

std::string toNativeSeparators(const std::string& path, bool convert)
{
    std::string result = path;
    if (convert) {
        for (char& c : result)
            if (c == '/')
                c = kNativeSeparator;
    }
    return result;
}

std::string ensureTrailingSeparator(const std::string& path)
{
    std::string result = path;
    if (!result.empty() && !isSeparator(result.back()))
        result += '/';
    return toNativeSeparators(result, true);
}

std::string withTrailingSeparator(const std::string& path)
{
    return ensureTrailingSeparator(path);
}

std::string withTrailingSeparator(std::string&& path)
{
    std::string local = std::move(path);
    return ensureTrailingSeparator(local);
}

std::string lastPathComponent(const std::string& path)
{
    const std::size_t last = path.find_last_of('/');
    if (last == std::string::npos)
        return path;
    if (last + 1 < path.size())
        return path.substr(last + 1);
    if (last == 0)
        return {};
    const std::size_t before = path.find_last_of('/', last - 1);
    if (before == std::string::npos)
        return {};
    return path.substr(before + 1, last - before - 1);
}

std::string storageDirectory(const std::string&)
{
    return ".";
}

std::string currentDirectory()
{
    const std::optional<std::string> directory = klplatform::workingDirectory();
    if (!directory || directory->size() >= kMaxPathLength)
        return ".";
    return *directory;
}

char* currentDirectoryAlloc()
{
    const std::string directory = currentDirectory();
    char* block = static_cast<char*>(std::malloc(directory.size() + 1));
    if (block != nullptr)
        std::memcpy(block, directory.c_str(), directory.size() + 1);
    return block;
}

bool directoryExists(const std::string& path, bool create)
{
    if (path.size() >= kMaxPathLength || path.find('\0') != std::string::npos)
        return false;
    const std::optional<klplatform::KLPathStatus> status = klplatform::pathStatus(path);
    if (status && status->isDirectory)
        return true;
    if (!create)
        return false;
    return klplatform::makeDirectory(path);
}

bool fileExists(const std::string& path, std::int64_t* size)
{
    if (path.find('\0') != std::string::npos)
        return false;
    const std::optional<klplatform::KLPathStatus> status = klplatform::pathStatus(path);
    if (!status)
        return false;
    if (size != nullptr)
        *size = status->size;
    return true;
}

std::string percentDecode(std::string_view text)
{
    return decodeEscapes(text, false);
}

std::string formDecode(std::string_view text)
{
    return decodeEscapes(text, true);
}

std::string escapeJavaScript(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\b':
            result += "\\b";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\r':
            result += "\\r";
            break;
        case '"':
            result += "\\\"";
            break;
        case '\'':
            result += "\\'";
            break;
        case '\\':
            result += "\\\\";
            break;
        default:
            result += c;
            break;
        }
    }
    return result;
}

int setEnvironment(const char* name, const char* value)
{
    return klplatform::setVariable(name, value);
}

std::string asciiLowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = asciiLowerCase(c);
    return lower;
}

const std::string& ctimeText(std::int64_t ticks)
{
    return klplatform::localTimeText(ticks / 10000000);
}

void appendDecimal(std::string& out, std::uint64_t number)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    // By length: an append of two pointers makes a temporary string first.
    out.append(digits, static_cast<std::size_t>(end.ptr - digits));
}
