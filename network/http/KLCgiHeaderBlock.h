// The header block that a CGI child writes in front of its output: the lines
// up to the first empty line, each ending in CR LF or LF. The writer of an
// answer takes it from the answer's body and turns it into the answer's own
// status and header lines. Used on the sending thread under the answer's
// header lock.
#pragma once

#include "core/KLStringBuf.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KLCgiHeaderBlock {
public:
    // Takes the header block (and its empty line) from the front of the
    // body. Nothing is taken, and the result is empty, when the body has no
    // empty line within the header size limit or a line before it is not a
    // "name: value" line: such output is all body.
    static std::optional<KLCgiHeaderBlock> take(KLStringBuf& body);

    // The lines to pass on, without their line ends. The child's
    // Content-Length and Transfer-Encoding are left out (the server frames the
    // body itself), so are its Connection and Date (the server's own say how
    // the connection goes on and when the answer was made), and so is its
    // Status line.
    std::vector<std::string> lines;
    // The code of the child's "Status: NNN reason" line, 0 without one.
    std::uint64_t status = 0;
    std::string reason;
    bool hasLocation = false;
};
