// KLMessageForms: reading form fields from a query, an url-encoded body or a
// multipart body. The bodies are read in place, so a CGI child still gets
// the whole body; everything here reads untrusted bytes and holds to the
// limits of KLHttpLimits.
#include "network/http/KLMessageForms.h"

#include "core/KLConsole.h"
#include "core/KLTextUtilities.h"
#include "network/http/KLHeaderValue.h"
#include "network/http/KLHttpLimits.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();

// The offset of the first occurrence of text in the body's unread bytes at or
// after offset, or npos.
std::uint64_t findIn(const KLStringBuf& body, std::string_view text, std::uint64_t offset,
                     std::uint64_t limit = noLimit)
{
    const char* found = body.find(text, offset, limit);
    return found == nullptr ? std::string::npos : static_cast<std::uint64_t>(found - body.readPointer());
}

std::string unreadText(const KLStringBuf& body, std::uint64_t offset, std::uint64_t count)
{
    std::string text;
    body.appendUnread(text, offset, count);
    return text;
}

} // namespace

bool KLMessageForms::field(const std::string& name, std::string& out) const
{
    auto it = byName_.find(name);
    if (it == byName_.end())
        return false;
    out = it->second->bodyText();
    return true;
}

bool KLMessageForms::append(const std::string& name, const std::string& value)
{
    if (blocks_.size() >= KLHttpLimits::formBlocks)
        return false;
    KLHTTPMessageBlock& block = blocks_.emplace_back();
    block.attributes["name"] = name;
    block.setBodyText(value);
    return true;
}

void KLMessageForms::rebuild()
{
    byName_.clear();
    for (auto& block : blocks_)
        if (!block.name().empty())
            byName_[block.name()] = &block;
}

bool KLMessageForms::readQuery(std::string_view query)
{
    return readPairs(query, percentDecode);
}

bool KLMessageForms::wouldPassLimit(std::size_t blocks, std::string_view form)
{
    std::size_t fields = blocks;
    std::size_t start = 0;
    while (start < form.size()) {
        std::size_t end = std::min(form.find('&', start), form.size());
        // Only a piece with "=" becomes a field.
        if (form.substr(start, end - start).find('=') != std::string_view::npos && ++fields > KLHttpLimits::formBlocks)
            return true;
        start = end + 1;
    }
    return false;
}

bool KLMessageForms::readUrlEncoded(std::string_view form)
{
    return readPairs(form, formDecode);
}

bool KLMessageForms::readPairs(std::string_view text, std::string (*decode)(std::string_view))
{
    // Each name and value is decoded straight from the text; a piece
    // without "=" is no field.
    bool ok = true;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos &&
            !append(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)))) {
            ok = false;
            break;
        }
        start = end + 1;
    }
    rebuild();
    return ok;
}

bool KLMessageForms::readMultipart(const KLStringBuf& in, const std::string& boundary)
{
    const std::string delimiter = "--" + boundary;
    std::uint64_t current = findIn(in, delimiter, 0);
    bool ok = true;
    while (ok && current != std::string::npos) {
        std::uint64_t afterDelimiter = current + delimiter.size();
        // "--" after a delimiter closes the body; what follows is not read.
        if (unreadText(in, afterDelimiter, 2) == "--")
            break;
        std::uint64_t next = findIn(in, delimiter, afterDelimiter);
        if (next == std::string::npos)
            break;
        if (blocks_.size() >= KLHttpLimits::formBlocks) {
            ok = false;
            break;
        }
        KLHTTPMessageBlock& block = blocks_.emplace_back();
        // The part's lines, each ending at CR LF, all before the next
        // delimiter; the first is the rest of the delimiter line.
        std::uint64_t lineStart = findIn(in, "\r\n", afterDelimiter, next - afterDelimiter);
        std::uint64_t bodyStart = std::string::npos;
        std::size_t partLines = 0;
        while (lineStart != std::string::npos) {
            // A part's header lines are held to the limits of a message's.
            if (++partLines > KLHttpLimits::headerFields || lineStart - afterDelimiter > KLHttpLimits::headerBlock) {
                ok = false;
                break;
            }
            lineStart += 2;
            std::uint64_t lineEnd =
                lineStart < next ? findIn(in, "\r\n", lineStart, next - lineStart) : std::string::npos;
            if (lineEnd == std::string::npos)
                break;
            if (lineEnd == lineStart) {
                bodyStart = lineEnd + 2;
                break;
            }
            std::string partLine = unreadText(in, lineStart, lineEnd - lineStart);
            auto colon = partLine.find(':');
            if (colon == std::string::npos) {
                klconsole::err("oh oh ... problem...");
            } else {
                std::string name = KLHeaderValue::lowerCase(trim(partLine.substr(0, colon), " "));
                std::string value = trim(partLine.substr(colon + 1), " ");
                if (!name.empty() && !value.empty()) {
                    if (name == "content-disposition") {
                        if (auto formName = KLHeaderValue::parameter(value, "name"))
                            block.attributes["name"] = *formName;
                    } else if (name == "content-type") {
                        block.attributes["mimetype"] = value;
                    }
                    block.fields.add(name, value);
                }
            }
            lineStart = lineEnd;
        }
        if (!ok)
            break;
        // A part without its empty line has no body. The body ends at the
        // CR LF that belongs to the next delimiter.
        if (bodyStart != std::string::npos && bodyStart < next) {
            std::uint64_t bodyEnd = next;
            if (bodyEnd - bodyStart >= 2 && unreadText(in, bodyEnd - 2, 2) == "\r\n")
                bodyEnd -= 2;
            if (bodyEnd > bodyStart)
                block.setBodyText(unreadText(in, bodyStart, bodyEnd - bodyStart));
        }
        current = next;
    }
    rebuild();
    return ok;
}
