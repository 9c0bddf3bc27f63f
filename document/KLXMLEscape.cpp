// Escaping of text nodes for streams that ask for it. Any thread.
#include "document/KLXMLEscape.h"

namespace {

// The stream word that carries the mark; allocated once per process.
int textEscapingIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

// The character reference that stands for c in text, or null when c stands
// for itself.
const char* referenceFor(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

} // namespace

void escapeTextNodesIn(std::ostream& out)
{
    out.iword(textEscapingIndex()) = 1;
}

void writeNodeText(std::ostream& out, const std::string& text)
{
    if (out.iword(textEscapingIndex()) == 0) {
        out << text;
        return;
    }
    for (char c : text) {
        if (const char* reference = referenceFor(c))
            out << reference;
        else
            out << c;
    }
}
