/*
 * Tests the free text and file helpers. The text helpers are splitting, trimming, path separators
 * and last path components, percent and form decoding, JavaScript escaping, ctime formatting and
 * decimal appending. The file and environment helpers are file and directory checks, the working
 * directory and environment variables. The KLTextUtilities_Files fixture gives each test a
 * KLTestFolder and builds its paths under that folder.
 */
#include "core/KLTextUtilities.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Pieces = std::vector<std::string>;

namespace {

// A fresh scratch folder, removed at the end.
class KLTextUtilities_Files : public ::testing::Test {
protected:
    // Joins name under the scratch folder.
    std::string path(const std::string& name) const { return (root_ / name).string(); }

    KLTestFolder folder_{"kl-text"};
    // Initialised from folder_, so it must stay declared after folder_: members initialise in
    // declaration order.
    fs::path root_ = folder_.path();
};

} // namespace

TEST(KLTextUtilities, SplitStringTable)
{
    struct Case {
        std::string text, delimiter;
        bool dropEmpty;
        Pieces expected;
    };
    // A leading delimiter gives an empty first piece unless dropEmpty is set, while a trailing
    // delimiter gives no empty last piece in either mode. Empty text gives no pieces. An empty
    // delimiter returns non-empty text as a single piece.
    const Case cases[] = {
        {".a.b", ".", false, {"", "a", "b"}},
        {".a.b", ".", true, {"a", "b"}},
        {"a.b.", ".", false, {"a", "b"}},
        {"a.b.", ".", true, {"a", "b"}},
        {"a..b", ".", false, {"a", "", "b"}},
        {"a..b", ".", true, {"a", "b"}},
        {"", ".", false, {}},
        {"abc", ".", false, {"abc"}},
        {"a::b::", "::", false, {"a", "b"}},
        {"abc", "", false, {"abc"}},
        {"", "", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitString(c.text, c.delimiter, c.dropEmpty), c.expected)
            << "'" << c.text << "' by '" << c.delimiter << "' drop " << c.dropEmpty;
}

TEST(KLTextUtilities, TrimRemovesSetCharactersAtTheEndsOnly)
{
    const std::string set = " ;\n\t\r";
    // Only the two ends are trimmed, so the inner "; " stays.
    EXPECT_EQ(trim(" \t;a; b\r\n", set), "a; b");
    EXPECT_EQ(trim(" ;\n\t\r", set), "");
    EXPECT_EQ(trimLeft("  a  ", " "), "a  ");
    EXPECT_EQ(trimRight("  a  ", " "), "  a");
    EXPECT_EQ(trimLeft("   ", " "), "");
    EXPECT_EQ(trimRight("", " "), "");
}

TEST(KLTextUtilities, PathSeparatorsAreNativeSlashes)
{
    const std::string sep(1, kNativeSeparator);
    // Slashes become kNativeSeparator and one is added at the end unless the text already ends
    // with a separator. Empty text stays empty.
    EXPECT_EQ(ensureTrailingSeparator("site/pages"), "site" + sep + "pages" + sep);
    EXPECT_EQ(ensureTrailingSeparator("/home/u/site"), sep + "home" + sep + "u" + sep + "site" + sep);
    EXPECT_EQ(ensureTrailingSeparator("site/"), "site" + sep);
    EXPECT_EQ(ensureTrailingSeparator(""), "");
    EXPECT_EQ(withTrailingSeparator(std::string("a")), "a" + sep);
    const std::string lvalue = "b";
    EXPECT_EQ(withTrailingSeparator(lvalue), "b" + sep);
    // Separators are converted only when the second argument is true.
    EXPECT_EQ(toNativeSeparators("a/b", false), "a/b");
    EXPECT_EQ(toNativeSeparators("a/b", true), "a" + sep + "b");
}

TEST(KLTextUtilities, LastPathComponentTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"store/data/file.xml", "file.xml"}, {"x/a/", "a"}, {"a/", ""}, {"name", "name"}, {"/", ""}, {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(lastPathComponent(path), expected) << path;
    // storageDirectory gives "." for this input.
    EXPECT_EQ(storageDirectory("anything"), ".");
}

TEST(KLTextUtilities, PercentDecodeFollowsStrtolReading)
{
    // The two characters after '%' are read the way strtol in base 16 reads them: leading blanks
    // and a sign are accepted, reading stops at the first non-hex character, and with no digit
    // read the '%' stays as text. "%1g" gives byte 1, "%-1" gives 0xff, and "%0x" gives a NUL.
    // "%%41" keeps the first '%' and then decodes "%41". In "%2541", the decoded '%' is not read
    // again.
    const std::pair<std::string, std::string> cases[] = {
        {"%41", "A"},
        {"%%41", "%A"},
        {"%g1", "%g1"},
        {"%1g", "\x01"},
        {"a%4", std::string("a\x04")},
        {"a%", "a%"},
        {"%0x", std::string(1, '\0')},
        {"%+4", "\x04"},
        {"% 4", "\x04"},
        {"%-1", "\xff"},
        {"%2541", "%41"},
        {"a%20b%2Fc", "a b/c"},
        {"", ""},
        // The second character goes with the escape even when it is no digit,
        // and a decoded byte is never read again.
        {"%4%41", "\x04"
                  "41"},
        {"%25%32%35", "%25"},
        {"%%%", "%%%"},
        {"%-", "%-"},
        {"% ", "% "},
        {"%\t4", "\x04"},
        {"%00x", std::string("\0x", 2)},
        {"%FF%fe", "\xff\xfe"},
        {"no escapes", "no escapes"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(percentDecode(text), expected) << text;
}

TEST(KLTextUtilities, FormDecodeTurnsPlusIntoBlankBeforeEscapes)
{
    // '+' becomes a blank before escapes are decoded, so an encoded "%2B" survives as a plus.
    EXPECT_EQ(formDecode("a+b%2Bc"), "a b+c");
    EXPECT_EQ(formDecode("%2B+"), "+ ");
    // The blank comes first, so "%+4" reads as "% 4".
    EXPECT_EQ(formDecode("%+4"), "\x04");
    // "%+" turns into "% ", whose blank has no digit after it, so both characters stay.
    EXPECT_EQ(formDecode("+%2b%+"), " +% ");
}

TEST(KLTextUtilities, PercentDecodeOfManyEscapesKeepsEveryByte)
{
    // Escapes back to back over a long text: each decodes to its own byte,
    // in order, with nothing dropped or decoded twice.
    std::string encoded;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        // 37 is odd and so coprime with 256, so every byte value appears. Every fifth escape is
        // followed by a literal 'x'.
        const int byte = (i * 37) % 256;
        static const char digits[] = "0123456789ABCDEF";
        encoded += '%';
        encoded += digits[byte / 16];
        encoded += digits[byte % 16];
        expected += static_cast<char>(byte);
        if (i % 5 == 0) {
            encoded += "x";
            expected += "x";
        }
    }
    EXPECT_TRUE(percentDecode(encoded) == expected);
}

TEST(KLTextUtilities, EscapeJavaScriptEscapesEachCharacterOnce)
{
    // Each special character is replaced exactly once.
    EXPECT_EQ(escapeJavaScript("say \"hi\"\n"), "say \\\"hi\\\"\\n");
    EXPECT_EQ(escapeJavaScript("\b\t\f\r'\\"), "\\b\\t\\f\\r\\'\\\\");
    // A backslash followed by 'n' is an escaped backslash, not a newline escape.
    EXPECT_EQ(escapeJavaScript("\\n"), "\\\\n");
    EXPECT_EQ(escapeJavaScript("plain"), "plain");
}

TEST_F(KLTextUtilities_Files, FileExistsReportsFullSizesAndZeroForFolders)
{
    const std::string big = path("big");
    std::ofstream(big).put('x');
    constexpr std::int64_t threeGiB = 3LL * 1024 * 1024 * 1024;
    // A sparse 3 GiB file: its size lies beyond 32 bits, so the size reported must be 64-bit.
    fs::resize_file(big, static_cast<std::uintmax_t>(threeGiB)); // sparse
    std::int64_t size = -1;
    EXPECT_TRUE(fileExists(big, &size));
    EXPECT_EQ(size, threeGiB);

    size = -1;
    // A folder exists and is reported with size 0.
    EXPECT_TRUE(fileExists(root_.string(), &size));
    EXPECT_EQ(size, 0);

    size = 1234;
    // For a missing path, the size is left untouched.
    EXPECT_FALSE(fileExists(path("missing"), &size));
    EXPECT_EQ(size, 1234);
    EXPECT_TRUE(fileExists(big));
}

TEST_F(KLTextUtilities_Files, DirectoryExistsCreatesOneLevelOnly)
{
    EXPECT_TRUE(directoryExists(root_.string(), false));
    EXPECT_FALSE(directoryExists(path("new"), false));
    EXPECT_TRUE(directoryExists(path("new"), true));
    EXPECT_TRUE(fs::is_directory(path("new")));
    // Only one level is created: with the parent missing, the call fails and nothing is made.
    EXPECT_FALSE(directoryExists(path("missing/child"), true));
    EXPECT_FALSE(fs::exists(path("missing")));

    std::ofstream(path("file")).put('x');
    // A file is never taken for a directory, even when asked to create one.
    EXPECT_FALSE(directoryExists(path("file"), false));
    EXPECT_FALSE(directoryExists(path("file"), true));

    // A 300-character name exceeds the usual 255-byte name limit, so creating it fails.
    EXPECT_FALSE(directoryExists(root_.string() + "/" + std::string(300, 'a'), true));
}

TEST(KLTextUtilities, CurrentDirectoryIsTheWorkingDirectory)
{
    const std::string cwd = fs::current_path().string();
    // currentDirectory gives "." when the path is 260 characters or longer.
    const std::string expected = cwd.size() < 260 ? cwd : ".";
    EXPECT_EQ(currentDirectory(), expected);
    char* block = currentDirectoryAlloc();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), expected);
    // currentDirectoryAlloc hands back a malloc block that the caller frees.
    std::free(block);
}

TEST(KLTextUtilities, SetEnvironmentWithEmptyValueRemovesTheVariable)
{
    EXPECT_EQ(setEnvironment("KL_TEXT_TEST_VAR", "value"), 0);
    ASSERT_NE(std::getenv("KL_TEXT_TEST_VAR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("KL_TEXT_TEST_VAR")), "value");
    // An empty value removes the variable. A name containing '=' is refused with a nonzero result.
    EXPECT_EQ(setEnvironment("KL_TEXT_TEST_VAR", ""), 0);
    EXPECT_EQ(std::getenv("KL_TEXT_TEST_VAR"), nullptr);
    EXPECT_NE(setEnvironment("BAD=NAME", "x"), 0);
}

TEST(KLTextUtilities, CtimeTextIsReentrantLocalCtime)
{
    // With TZ set to UTC, local time equals UTC.
    setEnvironment("TZ", "UTC");
    tzset();
    EXPECT_EQ(ctimeText(0), "Thu Jan  1 00:00:00 1970");
    // The argument is in 100-nanosecond units: 86400 × 10^7 is one day, so × 40 gives Feb 10. The
    // extra 5 units fall below one second.
    EXPECT_EQ(ctimeText(86400LL * 10000000 * 40 + 5), "Tue Feb 10 00:00:00 1970");
    // A time that ctime cannot represent gives empty text.
    EXPECT_EQ(ctimeText(INT64_MAX), "");

    // Threads formatting different times at once each get their own text.
    std::vector<std::thread> threads;
    // Each thread counts mismatches in its own slot, so no counter is shared.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            const std::string expected = t % 2 == 0 ? "Thu Jan  1 00:00:00 1970" : "Fri Jan  2 00:00:00 1970";
            // Even threads format time 0 and odd threads format one day later.
            for (int i = 0; i < 500; ++i)
                if (ctimeText((t % 2) * 86400LL * 10000000) != expected)
                    ++wrong[static_cast<size_t>(t)];
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(KLTextUtilities, DecimalsAppendExactly)
{
    const struct {
        std::uint64_t number;
        const char* text;
    } numbers[] = {{0, "0"},
                   {7, "7"},
                   {10, "10"},
                   {99, "99"},
                   {100, "100"},
                   {1024, "1024"},
                   {1000000007, "1000000007"},
                   {UINT64_MAX, "18446744073709551615"}};
    for (const auto& c : numbers) {
        std::string out = "x";
        // appendDecimal appends to the text already there, which keeps the "x".
        appendDecimal(out, c.number);
        EXPECT_EQ(out, std::string("x") + c.text);
    }
}
