// Free functions on byte strings shared by the document model, the network
// layer and the application host: splitting and trimming, paths, URL and form
// decoding, JavaScript escaping, the environment and printable times. Nothing
// is decoded as UTF-8. They keep no state and may be called from any thread;
// setEnvironment alone changes process-wide state.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The path separator of this platform.
inline constexpr char kNativeSeparator = '/';

// Pieces of text between delimiters. Without dropEmpty, two delimiters in a
// row give an empty piece; the last piece is never empty. An empty delimiter
// gives the whole text as one piece (none for an empty text).
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter, bool dropEmpty);
std::string trimLeft(const std::string& text, const std::string& characters);
std::string trimRight(const std::string& text, const std::string& characters);
std::string trim(const std::string& text, const std::string& characters);

// Every "/" becomes the native separator when convert is set. A backslash is
// an ordinary file-name byte here and stays as it is.
std::string toNativeSeparators(const std::string& path, bool convert);
// A non-empty path gets a trailing separator when it lacks one, in native
// form; an empty path stays empty.
std::string ensureTrailingSeparator(const std::string& path);
std::string withTrailingSeparator(const std::string& path);
std::string withTrailingSeparator(std::string&& path);
// The last component; for a path ending in a separator, the component before
// it ("x/a/" gives "a"), or "" when there is none before it ("a/" gives "").
std::string lastPathComponent(const std::string& path);
// Where the named store keeps its files: always the working directory.
std::string storageDirectory(const std::string& storeName);
// The working directory, or "." when it cannot be read or is 260 bytes or
// longer.
std::string currentDirectory();
// currentDirectory as a C text from malloc that the caller frees with free;
// null only when the allocation fails.
char* currentDirectoryAlloc();
// Whether the path names a directory; with create, a missing directory is
// created (one level, the parent must exist) and the result tells whether
// that worked. Paths of 260 bytes or more give false.
bool directoryExists(const std::string& path, bool create);
// Whether the path exists (a directory counts). On success *size, when
// given, receives the 64-bit size, 0 for a directory; on failure it is left
// untouched.
bool fileExists(const std::string& path, std::int64_t* size = nullptr);

// Writes a text made for every request (an answer's header block, its log
// line) into room made for all of it at once: an append per piece would
// check the capacity and call out for each. The caller counts the room: no
// piece may go past it.
class KLTextCursor {
public:
    // The most a decimal number takes.
    static constexpr std::size_t decimalRoom = 20;

    // Room for at most `most` more bytes of out; finish trims what was not
    // used.
    KLTextCursor(std::string& out, std::size_t most) : out_(out)
    {
        const std::size_t start = out.size();
        out.resize(start + most);
        at_ = out.data() + start;
    }
    KLTextCursor(const KLTextCursor&) = delete;
    KLTextCursor& operator=(const KLTextCursor&) = delete;

    void put(std::string_view text)
    {
        // An empty view may have no data at all, which memcpy must not see.
        if (text.empty())
            return;
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) { *at_++ = c; }
    void putDecimal(std::uint64_t number) { at_ = std::to_chars(at_, at_ + decimalRoom, number).ptr; }
    // name, ": ", value and a CR LF line end.
    void putLine(std::string_view name, std::string_view value)
    {
        put(name);
        put(": ");
        put(value);
        put("\r\n");
    }
    void finish() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

private:
    std::string& out_;
    char* at_;
};

// ASCII lower case: bytes of other encodings are left as they are.
constexpr char asciiLowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The same for every byte of a text, copied.
std::string asciiLowerCase(std::string_view text);

// The value of a hexadecimal digit in either case; -1 for any other byte.
int hexDigitValue(char c);
// Appends the number in decimal, with no allocation of its own.
void appendDecimal(std::string& out, std::uint64_t number);
// Decodes %XX escapes. The two characters after "%" are read as strtol reads
// a base-16 number (leading white space, a sign and a 0x prefix accepted,
// reading stops at the first non-digit); with at least one digit, "%" and the
// two characters become the low 8 bits of the number; otherwise "%" stays.
std::string percentDecode(std::string_view text);
// A form field name or value: "+" becomes a blank, then percentDecode.
// Both run in one pass, linear in the text's length.
std::string formDecode(std::string_view text);
// Escapes backspace, tab, line feed, form feed, carriage return, both quotes
// and the backslash for a quoted JavaScript string literal.
std::string escapeJavaScript(const std::string& text);
// Sets a variable of the process environment; an empty value removes it.
// Returns 0 or the C library's error number.
int setEnvironment(const char* name, const char* value);
// The ctime text (local time, no final newline) of a time in 100-ns ticks
// since 1970, such as "Thu Jan  1 00:00:00 1970"; "" when it cannot be shown.
// The text is the calling thread's own, valid until its next call.
const std::string& ctimeText(std::int64_t ticks);

// Tests on eight bytes at once, read as one word (byte order does not
// matter): whether any byte is below n, exact for n up to 0x80 (a byte
// below n keeps a high bit after n is taken from every byte, where the byte
// itself had none; a borrow only ever follows such a byte); and whether any
// byte equals b (a zero byte after an exclusive or with b).
constexpr bool anyByteBelow(std::uint64_t word, std::uint8_t n)
{
    return ((word - 0x0101010101010101ULL * n) & ~word & 0x8080808080808080ULL) != 0;
}
constexpr bool anyByteEquals(std::uint64_t word, std::uint8_t b)
{
    return anyByteBelow(word ^ (0x0101010101010101ULL * b), 1);
}
