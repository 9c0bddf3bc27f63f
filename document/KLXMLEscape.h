// Escaping for text from outside (a request, a user) that is to go into a
// tree: the writer puts every text out as stored, so such text must be
// escaped where it is put in. Pure functions; any thread.
#pragma once

#include <ostream>
#include <string>

// "&", "<", ">", '"' and "'" as character references; safe both as element
// text and inside a quoted attribute value.
std::string escapeMarkup(const std::string& text);

// Marks a stream so that the text nodes written into it put their text in
// as text ("&", "<" and ">" escaped) instead of as markup. Used where markup
// goes to a browser as markup in any case (the JavaScript form of elements).
void escapeTextNodesIn(std::ostream& out);
// A text node's text: as stored, or escaped on a stream marked above.
void writeNodeText(std::ostream& out, const std::string& text);
