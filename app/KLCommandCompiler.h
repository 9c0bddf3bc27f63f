// KLCommandCompiler: turns one template command of the form
// "!" name "(" arguments ")" into text. The one known command,
// "linearanimation(", generates the CSS rules and keyframes of a looping set
// of animations (a slide show). Every other command and every failure gives
// the error text "/* error */\n". Made on the stack for one command by
// runCommand; one object is used by one thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

class KLCommandCompiler {
public:
    // The largest animation count that is generated; a larger count gives the
    // error text instead of output of unbounded size.
    static constexpr unsigned maxAnimationCount = 1000;

    KLCommandCompiler();
    virtual ~KLCommandCompiler() = default;

    // Splits the command into its items (the name with its "(", then the
    // arguments) and generates the output of those items.
    std::string compile(const std::string& text) const;
    // The output for a list of items; all of it or the error text.
    std::string generate(const std::vector<std::string>& items) const;
    // One "@keyword name { ... }" block of animation i out of n.
    void writeKeyframes(std::ostream& out, const std::string& keyword, const std::string& name, unsigned n, unsigned i,
                        const std::string& shown, const std::string& hidden, double gap) const;
    // The text without its enclosing quotes (of either kind) when its first
    // quote character is its first character and its last quote character is
    // its last character.
    std::string unquote(const std::string& text) const;

    // Scanners: each gives the position after what it matched at pos, or the
    // failure value.
    std::size_t matchCommandMark(const std::string& text, std::size_t pos, std::size_t failure) const;
    std::size_t matchNameAndOpen(const std::string& text, std::size_t pos, std::size_t failure) const;
    std::size_t matchClose(const std::string& text, std::size_t pos, std::size_t failure) const;
    std::size_t matchSeparator(const std::string& text, std::size_t pos, std::size_t failure) const;

private:
    std::string whiteSpace_;
    std::string separator_;
    std::string openBracket_;
    std::string closeBracket_;
    std::string quotes_;
    std::string nameStart_;
    std::string nameChars_;
    std::string commandMark_;
};
