// KLMessageForms: the form fields of one received message, in arrival order:
// the name/value pairs of a GET request's query, then those of an
// url-encoded body or the parts of a multipart body. A field is looked up by
// name, a later block of a name replacing an earlier one. Every way in holds
// to KLHttpLimits::formBlocks; a read that would pass it stops and says so.
//
// Threads: used under the owning message's header lock.
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLHTTPMessageBlock.h"
#include "network/http/KLHTTPMessageBlockDisposition.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

class KLMessageForms {
public:
    KLMessageForms() = default;
    KLMessageForms(const KLMessageForms&) = delete;
    KLMessageForms& operator=(const KLMessageForms&) = delete;

    // The pairs of a query string, percent-decoded ("+" stays). False when
    // they are more than a message may have (the blocks up to the limit stay).
    bool readQuery(std::string_view query);
    // The pairs of an url-encoded body, read in place ("+" is a blank).
    // False as readQuery.
    bool readUrlEncoded(std::string_view form);
    // The parts of a multipart body between its delimiters, read from the
    // unread bytes without consuming them. False when they are too many or a
    // part's header lines pass the limits of a message's.
    bool readMultipart(const KLStringBuf& in, const std::string& boundary);
    // Whether an url-encoded body with these bytes, read behind that many
    // blocks, would make more fields than a message may have. Counts
    // separators only; nothing is decoded.
    static bool wouldPassLimit(std::size_t blocks, std::string_view form);

    const std::deque<KLHTTPMessageBlock>& blocks() const { return blocks_; }
    // When a block of that name exists, out becomes its body text.
    bool field(const std::string& name, std::string& out) const;

private:
    // The "&"-separated name=value pairs of a query or an url-encoded body,
    // each name and value decoded by decode.
    bool readPairs(std::string_view text, std::string (*decode)(std::string_view));
    bool append(const std::string& name, const std::string& value);
    // Enters the named blocks by name, later ones over earlier ones.
    void rebuild();

    // A deque keeps the blocks where they are when more are appended; the
    // name map points into it.
    std::deque<KLHTTPMessageBlock> blocks_;
    KLHTTPMessageBlockDisposition byName_;
};
