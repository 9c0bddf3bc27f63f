// Markup escaping for outside text. Any thread.
#include "document/KLXMLEscape.h"

namespace {

// The stream word that carries the mark; allocated once per process.
int textEscapingIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

// The character reference that stands for c, or null when c stands for
// itself. Quotes need one only inside attribute values.
const char* referenceFor(char c, bool quotesToo)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return quotesToo ? "&quot;" : nullptr;
    case '\'': return quotesToo ? "&#39;" : nullptr;
    default: return nullptr;
    }
}

} // namespace

std::string escapeMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (const char* reference = referenceFor(c, true))
            escaped += reference;
        else
            escaped += c;
    }
    return escaped;
}

void escapeTextNodesIn(std::ostream& out) { out.iword(textEscapingIndex()) = 1; }

void writeNodeText(std::ostream& out, const std::string& text)
{
    if (out.iword(textEscapingIndex()) == 0) {
        out << text;
        return;
    }
    for (char c : text) {
        if (const char* reference = referenceFor(c, false))
            out << reference;
        else
            out << c;
    }
}
