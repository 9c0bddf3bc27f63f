// Reading answers' header blocks in tests: the Date field changes every
// second, so byte-exact comparisons see it masked, and only once it has been
// checked to be a well-formed IMF-fixdate.
#pragma once

#include <string>

// The text written for a well-formed Date value by testMaskDates.
inline constexpr const char* testDateMask = "(date)";

// The status line and the first two lines every answer of this server
// starts with (its Server field and its masked Date), each with its CR LF.
std::string testAnswerStart(const std::string& statusLine);
// Whether the text is an IMF-fixdate ("Mon, 14 Dec 2026 19:26:16 GMT").
bool testIsHttpDate(const std::string& text);
// The bytes with the value of every "Date: " line that holds a well-formed
// date replaced by testDateMask; a malformed one is left as it is.
std::string testMaskDates(const std::string& bytes);
