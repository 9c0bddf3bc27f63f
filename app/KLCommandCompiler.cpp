// KLCommandCompiler: the template command scanner and the CSS animation
// generator.
#include "app/KLCommandCompiler.h"

#include "app/KLUnsignedText.h"

#include <sstream>

namespace {
// This text is returned for an unknown command, too few arguments, an oversized count or any
// exception, so callers cannot tell those cases apart.
const char* const errorText = "/* error */\n";
const std::size_t npos = std::string::npos;
} // namespace

// The mark, the brackets and the separator are each one character here, but each scanner accepts
// any character of its set. A name starts with a letter or an underscore and continues with
// letters, digits or underscores.
KLCommandCompiler::KLCommandCompiler()
    : whiteSpace_(" \t\n"), separator_(","), openBracket_("("), closeBracket_(")"), quotes_("\"'"),
      nameStart_("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"), nameChars_(nameStart_ + "1234567890"),
      commandMark_("!")
{}

std::size_t KLCommandCompiler::matchCommandMark(const std::string& text, std::size_t pos, std::size_t failure) const
{
    if (pos < text.size() && commandMark_.find(text[pos]) != npos)
        return pos + 1;
    return failure;
}

// The "(" must follow the name directly. So "linearanimation (" fails, and so does a name that
// runs to the end of the text. On success the position is just after the bracket.
std::size_t KLCommandCompiler::matchNameAndOpen(const std::string& text, std::size_t pos, std::size_t failure) const
{
    if (pos >= text.size() || nameStart_.find(text[pos]) == npos)
        return failure;
    std::size_t end = text.find_first_not_of(nameChars_, pos + 1);
    if (end == npos || openBracket_.find(text[end]) == npos)
        return failure;
    return end + 1;
}

std::size_t KLCommandCompiler::matchClose(const std::string& text, std::size_t pos, std::size_t failure) const
{
    if (pos < text.size() && closeBracket_.find(text[pos]) != npos)
        return pos + 1;
    return failure;
}

std::size_t KLCommandCompiler::matchSeparator(const std::string& text, std::size_t pos, std::size_t failure) const
{
    if (pos < text.size() && separator_.find(text[pos]) != npos)
        return pos + 1;
    return failure;
}

// The mark must be the very first character, and white space may follow it. For example,
// "!linearanimation(.s, 2s, linear, 4, opacity:1, opacity:0, 1)" gives the items
// "linearanimation(", ".s", "2s", "linear", "4", "opacity:1", "opacity:0" and "1". Arguments are
// cut at the next "," or ")" regardless of quotes, and they keep any white space before the cut. A
// text with no ")" still yields the items found so far.
std::string KLCommandCompiler::compile(const std::string& text) const
{
    std::vector<std::string> items;
    std::size_t pos = matchCommandMark(text, 0, npos);
    if (pos != npos)
        pos = text.find_first_not_of(whiteSpace_, pos);
    if (pos != npos) {
        std::size_t afterOpen = matchNameAndOpen(text, pos, npos);
        if (afterOpen != npos) {
            items.push_back(text.substr(pos, afterOpen - pos));
            pos = afterOpen;
            const std::string enders = separator_ + closeBracket_;
            for (;;) {
                pos = text.find_first_not_of(whiteSpace_, pos);
                if (pos == npos)
                    break;
                std::size_t end = text.find_first_of(enders, pos);
                if (end == npos)
                    break;
                items.push_back(text.substr(pos, end - pos));
                // Scanning stops at ")". Otherwise the cut was a "," and scanning resumes just
                // after it.
                if (matchClose(text, end, npos) != npos)
                    break;
                pos = matchSeparator(text, end, npos);
            }
        }
    }
    return generate(items);
}

std::string KLCommandCompiler::unquote(const std::string& text) const
{
    if (text.empty())
        return text;
    // "'a'" gives a, and "'a" stays as it is. A lone quote character gives the empty text.
    if (text.find_first_of(quotes_) != 0 || text.find_last_of(quotes_) != text.size() - 1)
        return text;
    if (text.size() == 1)
        return std::string();
    return text.substr(1, text.size() - 2);
}

std::string KLCommandCompiler::generate(const std::vector<std::string>& items) const
{
    try {
        // The first item includes the "(" because the name span does. Eight items are the name
        // plus seven arguments: selector, two animation words, count, shown declaration, hidden
        // declaration and gap.
        if (items.empty() || items[0] != "linearanimation(")
            return errorText;
        if (items.size() < 8)
            return errorText;
        const std::string selector = unquote(items[1]);
        std::string baseName = selector;
        // The rules keep the "." or "#", but the animation names drop it. So ".slide" gives the
        // rules ".slide0", ".slide1" and so on, which use the animations "slide0", "slide1" and so
        // on.
        if (!baseName.empty() && (baseName[0] == '.' || baseName[0] == '#'))
            baseName.erase(0, 1);
        const std::string first = unquote(items[2]);
        const std::string second = unquote(items[3]);
        // A negative count or gap would wrap round to a huge number; such
        // values never make usable CSS, so they are refused.
        const std::uint32_t count = toUnsigned32(items[4], false);
        const std::string shown = unquote(items[5]);
        const std::string hidden = unquote(items[6]);
        const double gap = static_cast<double>(toUnsigned32(items[7], false));
        if (count > maxAnimationCount)
            return errorText;
        // A count of zero or one gives empty output, not the error text.
        if (count < 2)
            return std::string();

        std::ostringstream out;
        // Each animation gets one rule naming its animation, followed by a prefixed and an
        // unprefixed keyframes block with the same steps.
        for (unsigned i = 0; i < count; ++i) {
            out << selector << i << " {\n";
            out << "  -webkit-animation: " << baseName << i << ' ' << first << ' ' << second << ";\n";
            out << "  animation: " << baseName << i << ' ' << first << ' ' << second << ";\n";
            out << "}\n\n";
            const std::string name = baseName + std::to_string(i);
            writeKeyframes(out, "-webkit-keyframes", name, count, i, shown, hidden, gap);
            writeKeyframes(out, "keyframes", name, count, i, shown, hidden, gap);
        }
        return out.str();
    } catch (...) {
        return errorText;
    }
}

void KLCommandCompiler::writeKeyframes(std::ostream& out, const std::string& keyword, const std::string& name,
                                       unsigned n, unsigned i, const std::string& shown, const std::string& hidden,
                                       double gap) const
{
    auto block = [&out](auto percent, const std::string& declaration) {
        out << percent << "% {\n  " << declaration << "\n}\n";
    };
    // Worked example with n 4 and gap 1, so step is 25. Animation 0 is shown at 0 and 24, hidden
    // at 25 and 99, and shown at 100. Animation 1 is hidden at 0 and 24, shown at 25 and 49, and
    // hidden at 50 and 100. The last animation (3) is hidden at 0 and 74, shown at 75 and 99, and
    // hidden at 100. Each animation is therefore visible in its own quarter.
    const double step = 100.0 / n;
    out << '@' << keyword << ' ' << name << " {\n";
    // The first animation ends shown at 100 percent, ready for the next loop, while the last one
    // turns hidden there.
    if (i == 0) {
        block("0", shown);
        block(step - gap, shown);
        block(step, hidden);
        block(100.0 - gap, hidden);
        block("100", shown);
    } else if (i < n - 1) {
        block("0", hidden);
        block(i * step - gap, hidden);
        block(i * step, shown);
        block((i + 1) * step - gap, shown);
        block((i + 1) * step, hidden);
        block("100", hidden);
    } else {
        block("0", hidden);
        block(i * step - gap, hidden);
        block(i * step, shown);
        block(100.0 - gap, shown);
        block("100", hidden);
    }
    out << "}\n\n";
}
