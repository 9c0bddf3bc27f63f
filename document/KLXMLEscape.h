// Escaping of text nodes on the way out: the writer puts every text out as
// stored, unless the stream it writes into asks for escaped text. Any thread.
#pragma once

#include <ostream>
#include <string>

// Marks a stream so that the text nodes written into it put their text in
// as text ("&", "<" and ">" escaped) instead of as markup. Used where markup
// goes to a browser as markup in any case (the JavaScript form of elements).
void escapeTextNodesIn(std::ostream& out);
// A text node's text: as stored, or escaped on a stream marked above.
void writeNodeText(std::ostream& out, const std::string& text);
