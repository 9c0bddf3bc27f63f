// Checking and masking Date fields.
#include "support/KLTestHttpHead.h"

#include <regex>

std::string testAnswerStart(const std::string& statusLine)
{
    // The Date value is testDateMask, so this matches answers only after they have passed through
    // testMaskDates.
    return statusLine + "\r\nServer: tandrel/1.28.1(96)\r\nDate: " + testDateMask + "\r\n";
}

bool testIsHttpDate(const std::string& text)
{
    // Compiled once. It checks the shape and ranges (day 01 to 31, hour 00 to 23) but not whether
    // the weekday fits the date.
    static const std::regex form("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (0[1-9]|[12][0-9]|3[01]) "
                                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                 "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] GMT");
    return std::regex_match(text, form);
}

// Each match needs a CR LF before "Date: " and another after the value, so a Date at the very
// start of the bytes or without a line end is left as it is. The name match is case-sensitive.
std::string testMaskDates(const std::string& bytes)
{
    const std::string field = "\r\nDate: ";
    std::string masked;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = bytes.find(field, from);
        const std::size_t end = at == std::string::npos ? at : bytes.find("\r\n", at + field.size());
        if (end == std::string::npos)
            break;
        const std::size_t value = at + field.size();
        masked.append(bytes, from, value - from);
        const std::string date = bytes.substr(value, end - value);
        masked += testIsHttpDate(date) ? std::string(testDateMask) : date;
        // from stops on the value's CR LF, so the next round or the final append copies it.
        from = end;
    }
    masked.append(bytes, from, std::string::npos);
    return masked;
}
