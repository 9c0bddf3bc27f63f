// libFuzzer target over the message parser: arbitrary bytes, cut into chunks
// as a connection might deliver them, go through readHeaderBlock, parseBody
// and the carry-over of pipelined input, and an answer's body through the
// client side's body reader; the same bytes are also written as a CGI
// child's output. Any crash, sanitizer report or runaway memory is a fault.
#include "core/KLStringBuf.h"
#include "network/http/KLAnswerBodyReader.h"
#include "network/http/KLXHeader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size, so the fuzzer explores where
    // chunk ends fall (a CR at the end of a chunk, a length split in two).
    std::size_t chunk = 1 + data[0] % 64;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    for (int messages = 0; messages < 16 && !input.empty(); ++messages) {
        KLXHeader message(KLMessageKindPost, false, KLProtocolHTTP);
        message.setRole(KLMessageRoleRequest);
        message.setAcceptsResponses((data[0] & 0x80) != 0);
        int result = KLParseMore;
        for (std::size_t at = 0; at < input.size() && result == KLParseMore; at += chunk) {
            message.body().write(std::string_view(input).substr(at, chunk));
            result = message.readHeaderBlock([](KLXHeader&) { return true; });
        }
        if (result != KLParseComplete)
            break;
        if (message.role() == KLMessageRoleResponse) {
            // The client side frames the body; what follows it is the next
            // answer.
            const auto& fields = message.headerFields();
            auto first = fields.find(":first:");
            const std::string status = first != fields.end() && first->second.size() > 1 ? first->second[1] : "";
            KLAnswerBodyReader reader(status, fields, message.contentLength());
            std::string rest;
            message.body().appendUnread(rest, 0, UINT64_MAX);
            KLStringBuf in;
            KLStringBuf body;
            auto read = KLAnswerBodyReader::Result::More;
            std::size_t at = 0;
            do {
                in.write(std::string_view(rest).substr(at, chunk));
                at += chunk;
                read = reader.read(in, body, at >= rest.size());
            } while (at < rest.size() && read == KLAnswerBodyReader::Result::More);
            if (read != KLAnswerBodyReader::Result::Complete)
                break;
            input.clear();
            in.appendUnread(input, 0, UINT64_MAX);
            if (at < rest.size())
                input += rest.substr(at);
            continue;
        }
        message.parseBody();
        std::string value;
        message.formField("a", value);
        input = message.takeLeftover();
    }

    KLXHeader answer(KLMessageKindAnswer, false, KLProtocolHTTP);
    answer.body().write(std::string_view(reinterpret_cast<const char*>(data), size));
    answer.setCgiOutput(true);
    answer.setState(KLMessageStateReady);
    std::ostringstream out;
    answer.write(out);
    return 0;
}
