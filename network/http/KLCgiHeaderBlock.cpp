// Splitting a CGI child's output into header block and body.
#include "network/http/KLCgiHeaderBlock.h"

#include "network/http/KLHeaderValue.h"
#include "network/http/KLHttpLimits.h"

#include <algorithm>
#include <string_view>

namespace {

// "NNN reason": three digits, then an optional reason after a blank.
bool readStatus(std::string_view value, std::uint64_t& code, std::string& reason)
{
    if (value.size() < 3 || (value.size() > 3 && value[3] != ' ' && value[3] != '\t'))
        return false;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
    }
    if (number < 100)
        return false;
    code = number;
    reason = std::string(KLHeaderValue::trimBlanks(value.substr(3)));
    return true;
}

} // namespace

std::optional<KLCgiHeaderBlock> KLCgiHeaderBlock::take(KLStringBuf& body)
{
    const char* start = body.readPointer();
    const std::uint64_t unread = body.unreadSize();
    if (start == nullptr || unread == 0)
        return std::nullopt;
    const std::uint64_t window = std::min<std::uint64_t>(unread, KLHttpLimits::headerBlock);
    std::string_view text(start, window);

    KLCgiHeaderBlock block;
    std::size_t pos = 0;
    for (;;) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = lf + 1;
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !KLHeaderValue::isToken(line.substr(0, colon)))
            return std::nullopt;
        std::string name = KLHeaderValue::lowerCase(line.substr(0, colon));
        std::string_view value = KLHeaderValue::trimBlanks(line.substr(colon + 1));
        // The server frames the body, owns the connection and dates the
        // answer: a second field of these would contradict its own.
        if (name == "content-length" || name == "transfer-encoding" || name == "connection" || name == "date")
            continue;
        if (name == "status") {
            // A Status line that does not read as a code is dropped as well.
            readStatus(value, block.status, block.reason);
            continue;
        }
        if (name == "location")
            block.hasLocation = true;
        block.lines.emplace_back(line);
    }
    std::string consumed(pos, '\0');
    body.sgetn(consumed.data(), static_cast<std::streamsize>(pos));
    return block;
}
