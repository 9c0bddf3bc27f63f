// KLXHeader: message to bytes. Writes the status line and header block of an
// answer, or the request line and header block of an outgoing request; the
// sending server appends the body. The Content-Length written is always the
// number of body bytes that the sender will send, for answers and requests;
// an answer whose status allows no body (1xx, 204, 205, 304) has neither a
// body nor a Content-Length. An HTTP error answer (4xx, 5xx) that has no
// body of its own gets a short page naming its status. Every answer carries the Date
// of the second it is written in.
//
// Runs on the sending thread, which has the message to itself: an answer
// or an outgoing request is handed over whole (made and filled first, then
// given to the hub), so writing takes no lock.
#include "network/http/KLXHeader.h"

#include "core/KLTextUtilities.h"
#include "network/http/KLCgiHeaderBlock.h"
#include "network/http/KLHttpDate.h"

#include <optional>
#include <ostream>
#include <string_view>

namespace {

// CR, LF or NUL in a text copied into a request line or header would end
// the line early and let the text add lines of its own.
bool breaksLine(std::string_view text)
{
    // A loop: the library's search for a set of bytes scans the set for
    // every byte of the text.
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Appends name, ": ", value and the line end.
void appendLine(std::string& out, std::string_view name, std::string_view value)
{
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

// The fixed text of an answer's header block at most: its start line, the
// Server, Date, Content-Length, Content-Type, Location and Connection
// lines without their values (which are counted apart), and the blank line.
constexpr std::size_t fixedAnswerRoom = std::string_view("HTTP/ \r\n").size() + KLTextCursor::decimalRoom +
                                        std::string_view("Server: \r\nDate: \r\n").size() +
                                        std::string_view("Content-Length: \r\n").size() + KLTextCursor::decimalRoom +
                                        std::string_view("Content-Type: \r\nLocation: \r\n").size() +
                                        std::string_view("Connection: keep-alive\r\n\r\n").size();

} // namespace

bool KLXHeader::readyToWrite()
{
    int state = jobState();
    return (state == KLMessageStateEarly || state == KLMessageStateReady) && !written_ && status_ >= 100;
}

bool KLXHeader::write(std::ostream& out)
{
    std::string text;
    if (!write(text))
        return false;
    out << text;
    return true;
}

bool KLXHeader::write(std::string& out)
{
    int state = jobState();
    if (!(state == KLMessageStateReady || (state == KLMessageStateEarly && writeEarly_)))
        return false;
    switch (content_.kind) {
    case KLMessageKindAnswer:
        return writeAnswer(out);
    case KLMessageKindGet:
    case KLMessageKindPost:
        return writeRequest(out);
    default:
        return false;
    }
}

bool KLXHeader::writeAnswer(std::string& out)
{
    std::uint64_t length = 0;
    std::optional<KLCgiHeaderBlock> cgi;
    if (!filePath_.empty()) {
        length = fileLength_;
    } else {
        if (cgiOutput_ && content_.body) {
            cgi = KLCgiHeaderBlock::take(*content_.body);
            if (!cgi)
                cgiOutput_ = false;
        }
        length = (content_.body ? content_.body->unreadSize() : 0) + continuationLength_;
    }

    std::string_view reason = statusReasonText(status_);
    if (cgi && statusIsInformational(cgi->status)) {
        // An interim status is no final answer, and a script cannot send
        // one ahead of another: nothing it wrote is passed on.
        cgi.reset();
        cgiOutput_ = false;
        content_.body.reset();
        takeBodyContinuation();
        status_ = KLStatusBadGateway;
        reason = statusReasonText(status_);
        length = 0;
    } else if (cgi && cgi->status != 0) {
        status_ = cgi->status;
        reason = statusReasonText(cgi->status);
        if (reason.empty())
            reason = cgi->reason;
    } else if (cgi && cgi->hasLocation) {
        status_ = KLStatusFound;
        reason = "Found";
    }

    // What a script wrote after its header block, or a file named for such
    // an answer, is not sent: the answer ends at its header block.
    const bool withBody = !statusHasNoBody(status_);
    if (!withBody) {
        length = 0;
        content_.body.reset();
        filePath_.clear();
        takeBodyContinuation();
    } else if (statusIsError(status_) && !cgi && filePath_.empty() && length == 0 &&
               (protocolCode_ == KLProtocolHTTP || protocolCode_ == KLProtocolHTTPS)) {
        // An error the server answers on its own says what it is in a
        // short page, so that a browser shows it instead of a page of its
        // own; a script's own answer stays as the script made it, and a
        // KERBO answer stays bare.
        content_.body = std::make_unique<KLStringBuf>();
        content_.body->write(statusPage(status_));
        length = content_.body->unreadSize();
        contentType_ = "text/html";
    }

    const std::string_view product = KLServerProduct;
    const std::string& date = KLHttpDate::now();
    const bool withType = !contentType_.empty() && !cgi && !breaksLine(contentType_);
    // A script's own Location stands among its lines; a redirect without
    // one gets no empty line.
    const bool withLocation = (status_ == KLStatusSeeOther || status_ == KLStatusMovedPermanently) &&
                              !location_.empty() && !(cgi && cgi->hasLocation) && !breaksLine(location_);
    std::size_t most = fixedAnswerRoom + version_.size() + reason.size() + product.size() + date.size() +
                       (withType ? contentType_.size() : 0) + (withLocation ? location_.size() : 0);
    if (cgi)
        for (const auto& line : cgi->lines)
            most += line.size() + 2;

    KLTextCursor block(out, most);
    block.put("HTTP/");
    block.put(version_);
    block.put(' ');
    block.putDecimal(status_);
    block.put(' ');
    block.put(reason);
    block.put("\r\n");
    block.putLine("Server", product);
    block.putLine("Date", date);
    if (withBody) {
        block.put("Content-Length: ");
        block.putDecimal(length);
        block.put("\r\n");
    }
    if (withType)
        block.putLine("Content-Type", contentType_);
    if (withLocation)
        block.putLine("Location", location_);
    if (connectionField_ == KLConnectionField::Close)
        block.put("Connection: close\r\n");
    else if (connectionField_ == KLConnectionField::KeepAlive)
        block.put("Connection: keep-alive\r\n");
    if (cgi)
        for (const auto& line : cgi->lines) {
            block.put(line);
            block.put("\r\n");
        }
    block.put("\r\n");
    block.finish();

    fileLength_ = length;
    written_ = true;
    return true;
}

std::string KLXHeader::hostField() const
{
    // An IPv6 literal is bracketed so that its colons are not read as the
    // port's; the port is named unless it is the scheme's default.
    std::string field = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    const std::uint64_t defaultPort =
        protocolCode_ == KLProtocolHTTP ? 80 : (protocolCode_ == KLProtocolHTTPS ? 443 : 0);
    if (port_ != 0 && port_ != defaultPort)
        field += ":" + std::to_string(port_);
    return field;
}

bool KLXHeader::writeRequest(std::string& out)
{
    if (breaksLine(content_.path) || breaksLine(content_.query) || breaksLine(host_) || breaksLine(boundary_))
        return false;
    bool post = content_.kind == KLMessageKindPost;
    out.append(post ? "POST " : "GET ");
    out.append(content_.path);
    if (!content_.query.empty()) {
        out += '?';
        out.append(content_.query);
    }
    out.append(" HTTP/");
    out.append(version_);
    out.append("\r\n");
    appendLine(out, "Host", hostField());
    appendLine(out, "User-Agent", KLServerProduct);
    if (post) {
        // What the sending server queues after the header block: the file
        // when one is named, else the body.
        const std::uint64_t length =
            !filePath_.empty() ? fileLength_ : (content_.body ? content_.body->unreadSize() : 0);
        out.append("Content-Length: ");
        appendDecimal(out, length);
        out.append("\r\n");
        if (length != 0 && !boundary_.empty())
            appendLine(out, "Content-Type", "multipart/form-data; boundary=" + boundary_);
    }
    out.append("\r\n");
    written_ = true;
    return true;
}
