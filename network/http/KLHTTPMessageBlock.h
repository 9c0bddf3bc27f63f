// One form field of a message: a name/value pair of a query string or of an
// url-encoded body, or one part of a multipart body with its own header lines.
// Blocks live inside their message and are used by the thread that holds the
// message's header lock.
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLHeaderFields.h"

#include <map>
#include <memory>
#include <string>

struct KLHTTPMessageBlock {
    KLHTTPMessageBlock();
    KLHTTPMessageBlock(KLHTTPMessageBlock&&) noexcept = default;
    KLHTTPMessageBlock& operator=(KLHTTPMessageBlock&&) noexcept = default;

    // The field's value or the part's content; none for empty content. Held
    // through a pointer because string buffers do not move reliably.
    std::unique_ptr<KLStringBuf> body;
    // The part's own header lines.
    KLHeaderFields fields;
    // "name" (the form field's name) and "mimetype" (the part's content type).
    std::map<std::string, std::string> attributes;

    // The body's unread bytes, without consuming them; empty without a body.
    std::string bodyText() const;
    // Replaces the body by one holding the text, or by none for an empty text.
    void setBodyText(const std::string& text);
    const std::string& name() const;
};
