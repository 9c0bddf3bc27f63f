// Escaping for text from outside (a request, a user) that is to go into a
// tree: the writer puts every text out as stored, so such text must be
// escaped where it is put in. Pure functions; any thread.
#pragma once

#include <string>

// "&", "<", ">", '"' and "'" as character references; safe both as element
// text and inside a quoted attribute value.
std::string escapeMarkup(const std::string& text);
