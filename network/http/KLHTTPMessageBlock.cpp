// A form field or multipart part of a message.
#include "network/http/KLHTTPMessageBlock.h"

#include <limits>

// A new block has an octet-stream content type and an empty name.
KLHTTPMessageBlock::KLHTTPMessageBlock() : attributes{{"mimetype", "application/octet-stream"}, {"name", ""}}
{}

std::string KLHTTPMessageBlock::bodyText() const
{
    std::string text;
    if (body)
        body->appendUnread(text, 0, std::numeric_limits<std::uint64_t>::max());
    return text;
}

void KLHTTPMessageBlock::setBodyText(const std::string& text)
{
    body.reset();
    // An empty text leaves the body null, so bodyText gives an empty string again.
    if (text.empty())
        return;
    body = std::make_unique<KLStringBuf>();
    body->write(text);
}

const std::string& KLHTTPMessageBlock::name() const
{
    // A static empty string keeps the returned reference valid when there is no name attribute.
    static const std::string none;
    auto it = attributes.find("name");
    return it == attributes.end() ? none : it->second;
}
